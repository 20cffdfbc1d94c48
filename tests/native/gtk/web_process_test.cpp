// Which web process a window's page runs in: pop-ups opened by the main page share
// one process apart from it (or join its process, or get one each), open and close
// in rounds without stalling, and keep their own, smaller rights.
#include "web_process.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "gui_harness.h"

namespace gtk_test {
namespace {

using platform::gtk::web_process_model_named;
using platform::gtk::WebProcessModel;
using ::testing::HasSubstr;

TEST(WebProcessModelNamed, Table) {
  const std::pair<const char*, std::optional<WebProcessModel>> cases[] = {
      {"pop-ups", WebProcessModel::PopupsApart},
      {"shared", WebProcessModel::SharedWithMain},
      {"per-window", WebProcessModel::PerWindow},
      {"", std::nullopt},
      {"Shared", std::nullopt},
      {"per_window", std::nullopt},
      {"shared ", std::nullopt},
  };
  for (const auto& [value, model] : cases) EXPECT_EQ(web_process_model_named(value), model) << value;
}

// The live web processes this process started (the engine starts them as its children).
std::set<int> web_processes() {
  std::set<int> out;
  const int self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …; comm may hold spaces, so read after its closing bracket.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && state != 'Z' && comm.rfind("WebKitWebProces", 0) == 0) out.insert(std::stoi(name));
  }
  return out;
}

struct ModelCase {
  const char* value;
  WebProcessModel model;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << "NEMLA_WEBVIEW_PROCESS=" << c.value; }

class WebProcessTest : public GuiTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  void TearDown() override {
    unsetenv("NEMLA_WEBVIEW_PROCESS");
    GuiTest::TearDown();
  }
};

constexpr int kRounds = 3;
constexpr int kPopupsPerRound = 3;

// The main page opens three pop-ups per round the way the notifications do; each tries a
// main-window operation, and an own-window operation on the main window, then reports
// and closes itself when told. The host starts the next round once all are gone.
TEST_P(WebProcessTest, PopupsOpenAndCloseInRoundsWithTheirOwnRights) {
  setenv("NEMLA_WEBVIEW_PROCESS", GetParam().value, 1);
  platform::WindowClass main{"main", {"event.listen", "webview.create_webview_window", "window.close"}};
  platform::WindowClass popups{"notif-*", {"event.listen", "window.close"}, {"window.close"}};
  config_.window_classes = {main, popups};
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      const N = window.__NEMLA__;
      await N.event.listen("window:destroyed", (e) => report("gone", e.payload.label));
      await N.event.listen("open-round", async (e) => {
        const results = [];
        for (let i = 0; i < 3; i++) {
          const label = `notif-${e.payload.round}-${i}`;
          results.push(await settle(N.invoke("webview.create_webview_window", {
            label, url: `popup.html?n=${i}`, width: 360, height: 130, x: 1500, y: 900 - i * 138,
            resizable: false, decorations: false, transparent: true, shadow: false, alwaysOnTop: true,
            skipTaskbar: true, visible: true, focus: false })));
        }
        await report("opened", results);
      });
      await report("main_ready", true);
    })();
  )JS"));
  assets_.add("/popup.html", test_page(R"JS(
    (async () => {
      const N = window.__NEMLA__;
      await N.event.listen("close-yourself", () => N.invoke("window.close"));
      await report("popup", {
        label: N.metadata.currentWindow.label,
        create: await settle(N.invoke("webview.create_webview_window", { label: "notif-spawned", url: "popup.html" })),
        closeMain: await settle(N.invoke("window.close", { label: "main" })),
      });
    })();
  )JS"));

  std::set<int> before;
  std::vector<std::set<int>> during;
  int round = 0;
  auto round_labels = [&](int r) {
    std::set<std::string> labels;
    for (int i = 0; i < kPopupsPerRound; ++i) labels.insert("notif-" + std::to_string(r) + "-" + std::to_string(i));
    return labels;
  };
  auto count_of_round = [&](const std::string& name, const std::set<std::string>& labels) {
    int n = 0;
    for (const auto& r : all(name)) {
      const Json& label = name == "gone" ? r.value : r.value["label"];
      n += label.is_string() && labels.count(label.get<std::string>()) != 0;
    }
    return n;
  };
  auto open_round = [&](App& app) { app.emit_to("main", "open-round", Json{{"round", round}}); };
  on_report_ = [&](App& app, const Report& r) {
    const auto labels = round_labels(round);
    if (r.name == "main_ready") {
      before = web_processes();
      open_round(app);
    } else if (r.name == "popup" && count_of_round("popup", labels) == kPopupsPerRound) {
      during.push_back(web_processes());  // every pop-up of the round has loaded and called
      for (const auto& label : labels) app.emit_to(label, "close-yourself", nullptr);
    } else if (r.name == "gone" && count_of_round("gone", labels) == kPopupsPerRound) {
      if (++round == kRounds) return app.exit(0);
      open_round(app);
    }
  };

  auto code = run();  // bounded by the harness's time-out: a stalled round fails the run

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_EQ(*code, 0) << reports_text();
  ASSERT_FALSE(before.empty()) << "the main page's web process is not a child of this process";
  ASSERT_EQ(during.size(), static_cast<std::size_t>(kRounds));
  for (int r = 0; r < kRounds; ++r) {
    std::set<int> started;
    for (int pid : during[r]) started.insert(pid);
    for (int pid : before) started.erase(pid);
    switch (GetParam().model) {
      case WebProcessModel::SharedWithMain:
        EXPECT_TRUE(started.empty()) << "round " << r << " started " << started.size() << " web process(es)";
        break;
      case WebProcessModel::PopupsApart:  // one for the round (the last round's may still be ending)
        EXPECT_GE(started.size(), 1u) << "round " << r;
        EXPECT_LT(started.size(), static_cast<std::size_t>(kPopupsPerRound)) << "round " << r;
        break;
      case WebProcessModel::PerWindow:
        EXPECT_GE(started.size(), static_cast<std::size_t>(kPopupsPerRound)) << "round " << r;
        break;
    }
    EXPECT_TRUE(during[r].count(*before.begin()) != 0) << "round " << r << ": the main page's process is gone";
  }
  for (const auto& opened : all("opened")) {
    EXPECT_EQ(opened.label, "main");
    for (const auto& result : opened.value) EXPECT_EQ(result["ok"], true) << result.dump();
  }
  const auto popups_reported = all("popup");
  EXPECT_EQ(popups_reported.size(), static_cast<std::size_t>(kRounds * kPopupsPerRound));
  for (const auto& popup : popups_reported) {
    // The host names the caller by the view its call came through, not by anything the page says.
    const std::string label = popup.label;
    EXPECT_EQ(popup.value["label"], label);
    EXPECT_THAT(label, ::testing::StartsWith("notif-"));
    EXPECT_EQ(popup.value["create"]["ok"], false) << label;
    EXPECT_THAT(popup.value["create"]["error"].get<std::string>(),
                HasSubstr("\"webview.create_webview_window\" is not permitted for window \"" + label + "\""));
    EXPECT_EQ(popup.value["closeMain"]["ok"], false) << label;
    EXPECT_THAT(popup.value["closeMain"]["error"].get<std::string>(), HasSubstr("may act only on its own window"));
    // With pop-ups apart, the round's first pop-up starts their process and the others join it.
    const bool first_of_round = label.size() > 2 && label.compare(label.size() - 2, 2, "-0") == 0;
    const bool joins = GetParam().model == WebProcessModel::SharedWithMain ||
                       (GetParam().model == WebProcessModel::PopupsApart && !first_of_round);
    EXPECT_EQ(joins, traced("window.shares-process " + label)) << label;
  }
  EXPECT_FALSE(traced("window.shares-process main"));
}

INSTANTIATE_TEST_SUITE_P(Models, WebProcessTest,
                         ::testing::Values(ModelCase{"pop-ups", WebProcessModel::PopupsApart},
                                           ModelCase{"shared", WebProcessModel::SharedWithMain},
                                           ModelCase{"per-window", WebProcessModel::PerWindow}),
                         [](const auto& info) {
                           switch (info.param.model) {
                             case WebProcessModel::PopupsApart: return std::string("PopupsApart");
                             case WebProcessModel::SharedWithMain: return std::string("SharedWithMain");
                             case WebProcessModel::PerWindow: break;
                           }
                           return std::string("PerWindow");
                         });

}  // namespace
}  // namespace gtk_test

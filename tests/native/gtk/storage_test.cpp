// Local storage lives in the data folder: it is there again on the next run.
#include "gui_harness.h"

namespace gtk_test {
namespace {

class StorageTest : public GuiTest {};

TEST_F(StorageTest, LocalStoragePersistsAcrossRuns) {
  set_classes({}, {});
  assets_.add("/index.html", test_page(R"JS(
    const before = localStorage.getItem("kept");
    localStorage.setItem("kept", "value from the first run");
    report("stored", before);
  )JS"));
  exit_when_reported({"stored"});

  auto first = run();
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_EQ(all("stored").size(), 1u);
  EXPECT_EQ(all("stored")[0].value, nullptr);

  auto second = run();
  ASSERT_TRUE(second.ok()) << second.error().message;
  ASSERT_EQ(all("stored").size(), 2u);
  EXPECT_EQ(all("stored")[1].value, "value from the first run");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/data/chat.nemla.gtk-test/webview"));
}

}  // namespace
}  // namespace gtk_test

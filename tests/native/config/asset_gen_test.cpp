// The asset generator refuses a build folder it cannot embed faithfully, and a failed
// run leaves an earlier output untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class AssetGen : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) /
            ("asset_gen_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dist");
    out_ = root_ / "out.cpp";
    write(out_, "// earlier output\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  int run(const fs::path& dist) {
    std::string cmd = std::string("'") + NEMLA_ASSET_GEN + "' '" + dist.string() + "' '" + out_.string() +
                      "' --depfile '" + (root_ / "out.d").string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }

  fs::path root_, out_;
};

TEST_F(AssetGen, WritesTableAndDepfile) {
  write(root_ / "dist/index.html", "<!doctype html>");
  write(root_ / "dist/sub/a.js", "a\r\nb\r");
  ASSERT_EQ(run(root_ / "dist"), 0);
  const std::string out = slurp(out_);
  EXPECT_NE(out.find("{\"/index.html\", kBody"), std::string::npos);
  EXPECT_NE(out.find("{\"/sub/a.js\", kBody"), std::string::npos);
  EXPECT_NE(out.find("'sha256-"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "out.cpp.tmp"));
  const std::string dep = slurp(root_ / "out.d");
  EXPECT_NE(dep.find((root_ / "dist/sub/a.js").string()), std::string::npos);
  EXPECT_NE(dep.find((root_ / "dist/sub").string()), std::string::npos) << "folders too, for added files";
}

TEST_F(AssetGen, RefusesWhatItCannotEmbed) {
  struct Case {
    const char* what;
    std::string file;  // relative to dist, created before the run ("" for none)
  };
  const Case cases[] = {
      {"a folder without index.html", "app.js"},
      {"a file name that is not UTF-8", "index.html\n\xFF\xFE.js"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "dist");
    fs::create_directories(root_ / "dist");
    std::stringstream names(c.file);
    for (std::string name; std::getline(names, name);) write(root_ / "dist" / name, "x");
    EXPECT_NE(run(root_ / "dist"), 0) << c.what;
    EXPECT_EQ(slurp(out_), "// earlier output\n") << c.what;
  }
  EXPECT_NE(run(root_ / "no-such-folder"), 0);
  EXPECT_EQ(slurp(out_), "// earlier output\n");
}

}  // namespace

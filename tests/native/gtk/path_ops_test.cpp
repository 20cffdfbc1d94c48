// Path operations: string operations on POSIX paths.
#include "path_ops.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

using namespace platform::gtk;

// Checks path functions that work on the text alone, plus the lookup of known directories from
// environment variables. Expected values are written out in full, and no file needs to exist.
TEST(PathOps, Normalize) {
  // In "a/../.." the first ".." cancels "a" and the second stays, giving "..". At the root there
  // is nothing above, so "/a/../../b" gives "/b".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},        {"/", "/"},        {"a/b/../c", "a/c"}, {"/a/./b//c/", "/a/b/c"},
      {"../a", "../a"}, {"a/../..", ".."}, {"/..", "/"},        {"/a/../../b", "/b"},
      {"./", "."},      {"a/./", "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_normalize(in), out) << in;
}

TEST(PathOps, DirnameBasenameExtname) {
  EXPECT_EQ(path_dirname("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(path_dirname("/a/b/"), "/a");
  EXPECT_EQ(path_dirname("c.txt"), ".");
  EXPECT_EQ(path_dirname("/c.txt"), "/");
  EXPECT_EQ(path_basename("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(path_basename("/a/b/"), "b");
  EXPECT_EQ(path_basename("/a/b/c.txt", ".txt"), "c");
  // A suffix that is the whole name is not removed, so the result is never empty here.
  EXPECT_EQ(path_basename(".txt", ".txt"), ".txt");
  EXPECT_EQ(path_extname("/a/b/c.tar.gz"), "gz");
  EXPECT_EQ(path_extname("/a/.profile"), "");
  EXPECT_EQ(path_extname("/a.d/file"), "");
}

TEST(PathOps, JoinResolveAbsolute) {
  EXPECT_EQ(path_join({"a", "", "b/../c", "d"}), "a/c/d");
  EXPECT_EQ(path_join({"/x", "y"}), "/x/y");
  // The last absolute part wins: "/b" discards "a" and the working directory, then "c" is
  // appended.
  EXPECT_EQ(path_resolve({"a", "/b", "c"}, "/cwd"), "/b/c");
  EXPECT_EQ(path_resolve({"a", "../b"}, "/cwd"), "/cwd/b");
  EXPECT_EQ(path_resolve({}, "/cwd"), "/cwd");
  EXPECT_TRUE(path_is_absolute("/a"));
  EXPECT_FALSE(path_is_absolute("a/b"));
  EXPECT_FALSE(path_is_absolute(""));
}

TEST(PathOps, KnownDirectories) {
  setenv("HOME", "/home/op", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // Without this variable the result falls back to .config under HOME.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*known_directory("home", "app.id"), "/home/op");
  EXPECT_EQ(*known_directory("appData", "app.id"), "/xdg/data/app.id");
  EXPECT_EQ(*known_directory("appConfig", "app.id"), "/home/op/.config/app.id");
  EXPECT_FALSE(known_directory("everything", "app.id").ok());
}

}  // namespace

// Finding the help pages: installed next to the program, or in the source tree.
#include "ostrel_studio/shell/help_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"

namespace fs = std::filesystem;
using namespace ostrel::studio;

namespace {

struct TempTree {
  fs::path root = fs::temp_directory_path() / ("ostrel-help-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempTree() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempTree() { fs::remove_all(root); }
  void touch(const fs::path& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "page";
  }
};

TEST(HelpPages, InstalledCopyFirstThenTheSourceTree) {
  TempTree t;
  t.touch("prefix/share/ostrel/help/user_guide.html");
  t.touch("src-tree/src/ostrel_studio/help/user_guide.html");
  t.touch("src-tree/src/ostrel_studio/help/examples.html");
  t.touch("src-tree/README.md");
  const fs::path bin = t.root / "prefix" / "bin", src = t.root / "src-tree";
  EXPECT_EQ(locate_help_page("User Guide", bin, src), t.root / "prefix/share/ostrel/help/user_guide.html");
  EXPECT_EQ(locate_help_page("Examples", bin, src), src / "src/ostrel_studio/help/examples.html");
  EXPECT_EQ(locate_help_page("GitHub", bin, src), src / "README.md");
  EXPECT_EQ(locate_help_page("Examples", bin, t.root / "moved-away"), std::nullopt);
  EXPECT_EQ(locate_help_page("User Guide", {}, {}), std::nullopt);
  // A build run in place finds the pages of the tree it was built from.
  EXPECT_TRUE(locate_help_page("User Guide", running_program_dir(), build_source_root()));
}

TEST(HelpPages, FileUrlsEncodeTheirPath) {
  EXPECT_EQ(file_url("/a b/caf\xc3\xa9/x_y-1.html"), "file:///a%20b/caf%C3%A9/x_y-1.html");
}

// An installed copy, with its source tree out of reach, starts (its libraries
// travel with it) and finds every help page in its own data directory.
TEST(HelpPages, InstalledCopyCarriesItsPagesAndLibraries) {
  TempTree t;
  const fs::path prefix = t.root / "prefix";
  auto installed = ostrel::testing::run_program(OSTREL_TEST_CMAKE_COMMAND,
                                                {"--install", OSTREL_TEST_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  // The tree is moved as a whole after installation.
  const fs::path moved = t.root / "elsewhere";
  fs::rename(prefix, moved);
  for (const char* page : {"User Guide", "Examples", "GitHub"}) {
    auto found = locate_help_page(page, moved / "bin", t.root / "no-source-tree");
    ASSERT_TRUE(found) << page;
    EXPECT_EQ(found->string().rfind(moved.string(), 0), 0u) << *found;
  }
  // Without a display the program ends with that error, which shows that it
  // loaded: a missing library would stop it before main.
  auto run =
      ostrel::testing::run_program("/usr/bin/env", {"-u", "DISPLAY", (moved / "bin" / "ostrel_studio").string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err.find("error while loading shared libraries"), std::string::npos) << run.err;
}

}  // namespace

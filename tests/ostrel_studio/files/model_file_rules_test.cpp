/*
 * Tests the plain rules behind the studio's file commands: what part of an editor's text is
 * written, what an exported script keeps, the default export name, when data counts as absent, how
 * compile and write failures become "Kind: message" strings, the status line after a partly
 * finished write, and whether two paths reach one file. Most tests run a Case table through one
 * function, with SCOPED_TRACE naming the failing row. The SameFile tests build real files and
 * links in a temporary folder and remove it at the end.
 */
#include "ostrel_studio/files/model_file_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mavrek/base/errors.h"
#include "mavrek/base/text_file.h"
#include "support/temp_dir.h"

namespace ostrel::studio {
namespace {

// Only the one line feed the text widget adds at the end is dropped: "x\n\n\n" becomes "x\n\n",
// and "a\r\n" keeps its "\r".
TEST(TextToSave, DropsOnlyTheEditorsOwnFinalLineFeed) {
  struct Case {
    const char* whole;  // as read from "1.0" to "end"
    const char* saved;
  } cases[] = {
      {"x\n\n\n", "x\n\n"}, {"y\n  \n", "y\n  "}, {"\n", ""}, {"a\r\n", "a\r"}, {"no line feed", "no line feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole);
    EXPECT_EQ(text_to_save(c.whole), c.saved);
  }
}

// The last line goes along with the single line feed before it, so "a\r\nb\r\nc" keeps the "\r" of
// its second line, and a one-line or empty script exports as "".
TEST(DropLastLine, DropsTheLastLineAndEndsWithoutLineFeed) {
  struct Case {
    const char* script;
    const char* exported;
  } cases[] = {
      {"a\nb\nresults_container['gurobi_output'] = results\n\n", "a\nb"},
      {"only one line\n", ""},
      {"", ""},
      {"a\r\nb\r\nc", "a\r\nb\r"},
      {"a\n\nb", "a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(drop_last_line(c.script), c.exported);
  }
}

// The name is the model file's name less its last extension, then "_", the solver and ".py". Only
// "gurobi", matched exactly, is kept; any other solver ("Gurobi" too) gives scipy, and no model
// file or an empty one gives "model". A name that is only a leading dot plus text, such as
// ".hidden", keeps it whole, and a dot in a folder name is ignored.
TEST(ExportDefaultName, FollowsModelFileAndSolver) {
  struct Case {
    std::optional<std::string> model_file;
    const char* solver;
    const char* name;
  } cases[] = {
      {"/any/dir/plant.mod", "scipy", "plant_scipy.py"},
      {"plant.week.mod", "gurobi", "plant.week_gurobi.py"},
      {std::nullopt, "gurobi", "model_gurobi.py"},
      {std::nullopt, "scipy", "model_scipy.py"},
      {"", "other", "model_scipy.py"},
      {"/d/.hidden", "gurobi", ".hidden_gurobi.py"},
      {"/d/..mod", "gurobi", "..mod_gurobi.py"},
      {"/d/.hidden.mod", "scipy", ".hidden_scipy.py"},
      {"/d.x/noext", "Gurobi", "noext_scipy.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model_file.value_or("<none>"));
    EXPECT_EQ(export_default_name(c.model_file, c.solver), c.name);
  }
}

// Non-breaking and ideographic spaces count as white space too, while data with real content is
// passed on unchanged, leading spaces included.
TEST(ExportData, OnlyWhiteSpaceIsNoData) {
  EXPECT_EQ(export_data_argument(""), std::nullopt);
  EXPECT_EQ(export_data_argument(" \t\n\u00a0\u3000"), std::nullopt);
  EXPECT_EQ(export_data_argument("  n = 3;"), "  n = 3;");
}

TEST(ExportCompile, EmptyScriptAndCompilerFailuresKeepTheirKinds) {
  try {
    // An empty generated script must raise ValueError with this exact message.
    checked_generated_code("");
    FAIL() << "an empty script must fail";
  } catch (...) {
    EXPECT_EQ(failure_detail(std::current_exception()), "ValueError: Compiler returned no generated code.");
  }
  EXPECT_EQ(checked_generated_code("x = 1"), "x = 1");
  struct Case {
    const char* model;
    const char* data;
    const char* solver;
    const char* kind;
  } cases[] = {
      {"dvar int x subject to", "", "scipy", "SyntaxError"},
      {"int n = ...;\ndvar int x;\nmaximize x;\nsubject to { x <= n; }", "m = 2;", "scipy", "SemanticError"},
      {"dvar int x;\nmaximize x;\nsubject to { x <= 3; }", "", "cplex", "ValueError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    try {
      compile_export_script(c.model, c.data, c.solver);
      ADD_FAILURE() << "compiled";
    } catch (...) {
      std::string detail = failure_detail(std::current_exception());
      // Only the kind before the first colon is checked, since the compiler's message text may
      // vary.
      EXPECT_EQ(detail.substr(0, detail.find(':')), c.kind) << detail;
      // The trace is a one-frame traceback naming the given function, followed by the same detail.
      EXPECT_EQ(failure_trace(std::current_exception(), "export_model"),
                "Traceback (most recent call last):\n  in export_model\n" + detail);
    }
  }
  // Data holding only white space counts as none, so this model compiles for gurobi without data.
  EXPECT_NE(compile_export_script("dvar int x;\nmaximize x;\nsubject to { x <= 3; }", " \n", "gurobi").find("gp."),
            std::string::npos);
}

TEST(FailureDetail, KeepsTheSeparatorForAnEmptyMessage) {
  // An empty message still keeps ": " after the kind, and a FileError shows the kind name it was
  // given.
  EXPECT_EQ(failure_detail(std::make_exception_ptr(mavrek::ValueError(""))), "ValueError: ");
  EXPECT_EQ(failure_detail(std::make_exception_ptr(mavrek::FileError("IsADirectoryError", "[Errno 21] x"))),
            "IsADirectoryError: [Errno 21] x");
}

TEST(NotWrittenText, NamesWhatWasWrittenAndWhatWasNot) {
  const std::string why = "was changed by another program";
  struct Case {
    std::vector<std::string> written;
    const char* said;
  } cases[] = {
      {{}, "Nothing was written: 'd.dat' was changed by another program."},
      {{"m.mod"}, "'m.mod' was written; 'd.dat' was not: it was changed by another program."},
      {{"a.mod", "b.mod", "c.mod"},
       "'a.mod', 'b.mod' and 'c.mod' were written; 'd.dat' was not: it was changed by another program."},
  };
  // Only the file name of the refused path is shown, and three written names are joined as "a, b
  // and c".
  for (const Case& c : cases) EXPECT_EQ(not_written_text(c.written, "/w/sub/d.dat", why), c.said);
  EXPECT_EQ(not_written_text({}, "d.dat", "is still being changed by another program"),
            "Nothing was written: 'd.dat' is still being changed by another program.");
}

TEST(SameFile, OneFileHoweverItsPathIsSpelled) {
  namespace fs = std::filesystem;
  const fs::path dir = ostrel::testing::make_temp_dir("ostrel_same_file");
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "k.dat") << "n = 1;";
  std::ofstream(dir / "other.dat") << "n = 1;";
  fs::create_symlink(dir / "k.dat", dir / "link.dat");
  const std::string k = (dir / "k.dat").string();
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {(dir / "." / "k.dat").string(), true},  {(dir / "sub" / ".." / "k.dat").string(), true},
      {(dir / "link.dat").string(), true},     {(dir / "other.dat").string(), false},
      {(dir / "missing.dat").string(), false},
  };
  // ".", ".." and a symbolic link all reach k.dat, while a missing file never matches an existing
  // one.
  for (const Case& c : cases) EXPECT_EQ(same_file(k, c.other), c.same) << c.other;
  // Neither there: the paths themselves, "." and ".." resolved.
  EXPECT_TRUE(same_file((dir / "new.dat").string(), (dir / "." / "new.dat").string()));
  EXPECT_FALSE(same_file((dir / "new.dat").string(), (dir / "new2.dat").string()));
  fs::remove_all(dir);
}

// A missing file is named by the path the kernel would reach: links on the
// way followed, a dangling one too, and ".." taken after the link before it.
TEST(SameFile, AMissingFileIsFoundThroughLinksAsTheKernelFindsIt) {
  namespace fs = std::filesystem;
  // Canonical, so the paths built here contain no link that would differ from what same_file
  // resolves.
  const fs::path dir = fs::canonical(ostrel::testing::make_temp_dir("ostrel_same_missing_file"));
  fs::create_directories(dir / "deep" / "x");
  fs::create_symlink("deep/gone.dat", dir / "lnkg.dat");  // dangling: deep/gone.dat is never there
  fs::create_symlink("lnkg.dat", dir / "lnk2.dat");
  fs::create_symlink(dir / "deep" / "gone.dat", dir / "abs.dat");
  fs::create_symlink("../gone.dat", dir / "deep" / "x" / "up.dat");  // from the link's own folder
  fs::create_symlink("deep/x", dir / "xl");
  // Two links naming each other never lead to a path, and the cases expect them to match nothing.
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const std::string gone = (dir / "deep" / "gone.dat").string();
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {"lnkg.dat", true},
      {"lnk2.dat", true},
      {"abs.dat", true},
      {"deep/x/up.dat", true},
      {"xl/../gone.dat", true},  // xl is deep/x: its ".." is deep
      {"./deep/x/../gone.dat", true},
      {"xl/gone.dat", false},
      {"deep/other.dat", false},
      {"gone.dat", false},
      {"loop1", false},
      {"loop1/gone.dat", false},
  };
  // Each pair is checked both ways round, so the result must not depend on the order of the
  // arguments.
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(gone, (dir / c.other).string()), c.same) << c.other;
    EXPECT_EQ(same_file((dir / c.other).string(), gone), c.same) << c.other;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::studio

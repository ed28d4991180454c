// The shell's completion list: one match inserted at once, the three-column layout, moving the
// selection with wrap-around, inserting, closing and the empty list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/shell_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"

namespace {

bool ran = false;

void mark_ran(PipeSide*, VeskString*, void*) {
    ran = true;
}

std::string cell(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

std::string selected_cell(const std::string& name) {
    return "\e[7m" + cell(name) + "\e[0m";
}

std::string redraw(const std::string& text, size_t cursor) {
    return "\e[2J\e[3J\e[1;1H917>: " + text + "\e[" + std::to_string(6 + cursor + 1) + "G";
}

// The name shown selected in a redraw.
std::string selected_in(const std::string& output) {
    size_t start = output.find("\e[7m");
    if(start == std::string::npos) return "(none)";
    start += 4;
    return output.substr(start, output.find(' ', start) - start);
}

struct CompletionFixture : ShellFixture {
    explicit CompletionFixture(std::vector<std::string> names = {"alpha", "beta", "bravo", "charlie", "delta"}) {
        ran = false;
        for(const std::string& name : names) {
            cli_registry_add_command(registry, name.c_str(), CliCommandFlagUseShellThread, mark_ran, nullptr);
        }
        start();
        read();
    }
};

TEST(CliShellCompletions, OneMatchIsInsertedAtOnce) {
    FwTestResult result = fw_test_run_clean([] {
        CompletionFixture f;
        EXPECT_EQ(f.keys("hel\t"), "hel\e[7Ghelp\e[0K");
        EXPECT_EQ(f.keys("\x0c"), redraw("help", 4));
        f.finish();
    });
    result = fw_test_run([] {
        CompletionFixture f;
        // Leading spaces stay; text after the cursor stays and the cursor follows the name.
        f.keys("  ch xy");
        EXPECT_EQ(f.keys(keys::home + keys::right + keys::right + keys::right + keys::right + "\t"),
                  "\e[7G\e[1C\e[1C\e[1C\e[1C\e[7G  charlie xy\e[0K\e[16G");
        EXPECT_EQ(f.keys("\x0c"), redraw("  charlie xy", 9));
        f.finish();
    });
    expect_clean(result);
}

TEST(CliShellCompletions, ListInThreeColumns) {
    FwTestResult result = fw_test_run_clean([] {
        CompletionFixture f;
        std::string expected = "\n\r" + selected_cell("alpha") + cell("beta") + cell("bravo") + "\r\n" +
                               cell("charlie") + cell("delta") + cell("?") + "\r\n" + cell("exit") + cell("help") +
                               "\e[0J\e[3A\e[7G";
        EXPECT_EQ(f.keys("\t"), expected);
        f.finish();
    });
    result = fw_test_run([] {
        CompletionFixture f;
        EXPECT_EQ(f.keys("b\t"), "b\n\r" + selected_cell("beta") + cell("bravo") + "\e[0J\e[1A\e[8G");
        f.finish();
    });
    expect_clean(result);
}

TEST(CliShellCompletions, TabSelectsTheNextNameAndEnterInsertsItWithoutRunning) {
    fw_test_run_clean([] {
        CompletionFixture f;
        f.keys("\t");
        EXPECT_EQ(f.keys("\t"), "\n\r\e[1G" + cell("alpha") + "\e[1G\e[31G" + selected_cell("beta") + "\e[1A\e[7G");
        EXPECT_EQ(f.keys("\r"), "\e[7Gbeta\e[0K\e[11G\e[0J\e[11G");
        EXPECT_FALSE(ran);
        EXPECT_EQ(f.keys("\x0c"), redraw("beta", 4));
        f.keys("\r");
        EXPECT_TRUE(ran);
        f.finish();
    });
}

TEST(CliShellCompletions, RedrawOfCellsInLowerRows) {
    fw_test_run_clean([] {
        CompletionFixture f;
        f.keys("\t" + keys::down);  // alpha -> charlie
        EXPECT_EQ(f.keys(keys::down),
                  "\n\r\e[1B\e[1G" + cell("charlie") + "\e[1A\e[1G\e[2B\e[1G" + selected_cell("exit") + "\e[3A\e[7G");
        f.finish();
    });
}

TEST(CliShellCompletions, MovingWrapsAround) {
    using namespace keys;
    struct Move {
        std::string key;
        std::string selected;
    };
    struct Case {
        std::vector<std::string> names;  // system registry; the built-ins follow
        std::vector<Move> moves;
    };
    // Eight names: columns of 3, 3 and 2 rows (alpha charlie exit | beta delta help | bravo ?).
    const Case cases[] = {
        {{"alpha", "beta", "bravo", "charlie", "delta"},
         {{up, "?"},           // top row of the first column: last row of the last column
          {down, "alpha"},     // below the last column: top of the first
          {left, "help"},      // before the first name: the last
          {right, "alpha"},    // after the last name: the first
          {down, "charlie"},
          {down, "exit"},
          {down, "beta"},      // below a column: top of the next
          {up, "exit"},        // above a column: bottom of the previous
          {"\t", "help"},
          {"\t", "alpha"},
          {right, "beta"},
          {right, "bravo"},
          {down, "?"},
          {down, "alpha"}}},
        // Five names: columns of 2, 2 and 1 rows (alpha exit | beta help | ?).
        {{"alpha", "beta"},
         {{up, "?"}, {up, "help"}, {up, "beta"}, {down, "help"}, {down, "?"}, {down, "alpha"}, {left, "help"}}},
    };
    for(const Case& c : cases) {
        fw_test_run_clean([&] {
            CompletionFixture f(c.names);
            f.keys("\t");
            for(const Move& move : c.moves) {
                EXPECT_EQ(selected_in(f.keys(move.key)), move.selected) << "after moving to " << move.selected;
            }
            f.finish();
        });
    }
}

TEST(CliShellCompletions, NoCompletions) {
    FwTestResult result = fw_test_run_clean([] {
        CompletionFixture f;
        EXPECT_EQ(f.keys("zz\t"), "zz\n\r\e[31mno completions\e[0m\e[0J\e[1A\e[9G");
        EXPECT_EQ(f.keys("\t" + keys::down), "");
        EXPECT_EQ(f.keys("\r"), "\e[9G\e[0J\e[9G") << "Enter closes the list and does not run the line";
        EXPECT_EQ(f.keys("\x0c"), redraw("zz", 2));
        f.finish();
    });
    result = fw_test_run([] {
        CompletionFixture f;
        // In the arguments there is nothing to complete.
        EXPECT_EQ(f.keys("beta b\t"), "beta b\n\r\e[31mno completions\e[0m\e[0J\e[1A\e[13G");
        f.finish();
    });
    expect_clean(result);
}

TEST(CliShellCompletions, ClosingTheList) {
    FwTestResult result = fw_test_run_clean([] {
        CompletionFixture f;
        f.keys("b\t");
        f.type("\e");
        EXPECT_EQ(f.read(5), "") << "a lone ESC waits for the end of a possible sequence";
        EXPECT_EQ(f.read(20), "\e[8G\e[0J\e[8G");
        // Keys go to the line editor again.
        EXPECT_EQ(f.keys(keys::left), "\e[1D");
        f.keys(keys::right + "\t");
        EXPECT_EQ(f.keys("e"), "\e[8G\e[0J\e[8Ge") << "any other key closes the list and is typed";
        EXPECT_EQ(f.keys("\x0c"), redraw("be", 2));
        f.finish();
    });
    result = fw_test_run([] {
        CompletionFixture f;
        f.keys("b\t");
        EXPECT_EQ(f.keys("\e\e"), "\e[8G\e[0J\e[8G") << "ESC ESC is the Esc key at once";
        f.finish();
    });
    expect_clean(result);
}

TEST(CliShellCompletions, CompletingARecalledCommandEditsACopy) {
    fw_test_run_clean([] {
        CompletionFixture f;
        f.keys("bet\r");
        f.keys(keys::up);
        EXPECT_EQ(f.keys("\t"), "\e[7Gbeta\e[0K");
        EXPECT_EQ(f.keys(keys::up), "\e[1G917>: bet\e[0K");
        f.finish();
    });
}

}  // namespace

/*
 * Checks how command text is sorted into show lines to run and lines to refuse, and how the
 * accepted lines become an argument list.
 */
#include <gtest/gtest.h>

#include "cfgsvc/show_proc.h"

using namespace tessal;

TEST(Show, LinesAndArguments)
{
    struct Case {
        const char *text, *allowed, *disallowed;
    } cases[] = {
        {"show version\nconfigure\n\nadmin show platform\n", "show version\n admin show platform\n",
         "configure\n"},
        {"shutdown\nshell rm -rf /\nsh run\n", "sh run\n", "shutdown\nshell rm -rf /\n"},
        {"  show version\r\nsho ip\n", "sho ip\n", "  show version\n"},
        {"admin\nadmin shutdown\n", "", "admin\nadmin shutdown\n"},
        {"", "", ""},
    };
    // Blank lines land in neither result. Abbreviations such as "sh" pass, an indented show is
    // refused, and an accepted admin line gains a leading space.
    for (const Case &c : cases) {
        EXPECT_EQ(allowed_show_lines(c.text), c.allowed) << c.text;
        EXPECT_EQ(show_lines(c.text, false), c.disallowed) << c.text;
    }
    using V = std::vector<std::string>;
    // An empty second argument leaves out the "-m" pair altogether.
    EXPECT_EQ(show_args("alice", "", "show version\n"), (V{"-c", "alice", "", "show version", ""}));
    EXPECT_EQ(show_args("alice", "ml", "sh a\n admin sh b\n"),
              (V{"-c", "alice", "", "-m", "ml", "sh a", " admin sh b", ""}));
}

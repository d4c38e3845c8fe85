/*
 * Runs the read, write and edit tools on real files and compares their answers and error texts,
 * mostly word for word, so a changed message breaks these tests. The calls pass JSON input and an
 * optional project root, and get back either a text or an error. The fixture gives each test its
 * own temporary project folder; relative paths resolve against it and a leading "~/" against the
 * home folder. Several tests depend on the order of their calls, because a write or edit leaves
 * the previous content in a ".bak" file that later checks read.
 */
#include "tools/file_tools.h"

#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The members are initialised in the order they are declared: project needs env, and root needs
// project, so they must not be reordered.
class FileTools : public ::testing::Test {
protected:
    test::TempEnv env;
    fs::path project = env.root() / "project";
    std::optional<std::string> root = project.string();

    void SetUp() override { fs::create_directories(project); }

    // The last line ends in a line feed too, so a reader that took the end of the file for another
    // line would show an eleventh.
    std::string ten_lines() {
        std::string text;
        for (int i = 1; i <= 10; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }
};

TEST_F(FileTools, ReadFileShowsNumberedLinesOfTheRequestedRange) {
    test::write_file(project / "ten.txt", ten_lines());
    struct Case {
        Json input;
        std::string want;
    };
    // Offsets count from 1, and 0, a negative number or no offset all start at the first line.
    // Numbers are right-aligned in six columns, and the last line shown has no line feed. An
    // offset past the end is an empty success, not an error. The largest 64-bit limit guards the
    // arithmetic: skipping 8 lines and adding it would wrap round to 7 and lose both lines.
    for (const auto& c : std::initializer_list<Case>{
             {Json{{"path", "ten.txt"}, {"offset", 3}, {"limit", 2}}, "     3\tline 3\n     4\tline 4"},
             {Json{{"path", "ten.txt"}, {"offset", 0}, {"limit", 1}}, "     1\tline 1"},
             {Json{{"path", "ten.txt"}, {"offset", 1}, {"limit", 1}}, "     1\tline 1"},
             {Json{{"path", "ten.txt"}, {"limit", 1}}, "     1\tline 1"},
             {Json{{"path", "ten.txt"}, {"offset", -3}, {"limit", 1}}, "     1\tline 1"},
             {Json{{"path", "ten.txt"}, {"offset", 10}, {"limit", "2"}}, "    10\tline 10"},
             {Json{{"path", "ten.txt"}, {"offset", 11}}, ""},
             {Json{{"path", "ten.txt"}, {"limit", 0}}, ""},
             {Json{{"path", "ten.txt"}, {"offset", 9}, {"limit", UINT64_MAX}}, "     9\tline 9\n    10\tline 10"},
         }) {
        SCOPED_TRACE(c.input.dump());
        auto out = execute_read_file(c.input, root);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, c.want);
    }
}

TEST_F(FileTools, ReadFileDropsCarriageReturnsAndReadsEmptyFiles) {
    test::write_file(project / "crlf.txt", "a\r\nb\r\n");
    test::write_file(project / "empty.txt", "");
    // The carriage return belongs to the line ending and is dropped from the text shown. An empty
    // file gives an empty answer rather than a numbered blank line, and an absolute path needs no
    // project root.
    EXPECT_EQ(*execute_read_file(Json{{"path", "crlf.txt"}}, root), "     1\ta\n     2\tb");
    EXPECT_EQ(*execute_read_file(Json{{"path", "empty.txt"}}, root), "");
    EXPECT_EQ(*execute_read_file(Json{{"path", (project / "crlf.txt").string()}}, std::nullopt), "     1\ta\n     2\tb");
}

TEST_F(FileTools, ReadFileFailures) {
    fs::create_directories(project / "folder");
    // In UTF-8 the byte E9 opens a three-byte character, but a line feed follows it, so the file
    // is not valid text.
    test::write_file(project / "latin1.txt", "caf\xE9\n");
    struct Case {
        Json input;
        std::string error;
    };
    // A path of the wrong type is treated like a missing one. The messages repeat the path as it
    // was typed, not as it was resolved, which is why "~" appears unexpanded.
    for (const auto& c : std::initializer_list<Case>{
             {Json::object(), "Missing 'path' parameter"},
             {Json{{"path", 3}}, "Missing 'path' parameter"},
             {Json{{"path", "nope.txt"}}, "File not found: nope.txt"},
             {Json{{"path", "folder"}}, "Path is not a file: folder"},
             {Json{{"path", "~"}}, "Path is not a file: ~"},
             {Json{{"path", "latin1.txt"}}, "Failed to read file: stream did not contain valid UTF-8"},
             // A tilde before a backslash is a plain name under the project root.
             {Json{{"path", "~\\x"}}, "File not found: ~\\x"},
         }) {
        SCOPED_TRACE(c.input.dump());
        auto out = execute_read_file(c.input, root);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.error);
    }
    // HOME is removed after the loop, because the "~" case above still needs it to resolve.
    env.set_env("HOME", std::nullopt);
    EXPECT_EQ(execute_read_file(Json{{"path", "~/x"}}, root).error(), "Could not determine home directory");
}

TEST_F(FileTools, ReadFileSizeLimitIsTenMebibytes) {
    // 10485760 is 10 * 1024 * 1024. A file of exactly that size is accepted and one byte more is
    // refused; the message rounds the larger size to 10.0 MB as well. The limit of 0 keeps the
    // accepted answer empty, so the size check alone is tested.
    test::write_file(project / "exact.bin", std::string(10485760, 'a'));
    test::write_file(project / "over.bin", std::string(10485761, 'a'));
    auto exact = execute_read_file(Json{{"path", "exact.bin"}, {"limit", 0}}, root);
    EXPECT_TRUE(exact.has_value());
    auto over = execute_read_file(Json{{"path", "over.bin"}}, root);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(),
              "File too large to read (10.0 MB). Use offset/limit parameters to read in chunks, or use bash to inspect it.");
}

TEST_F(FileTools, ReadFileOutputBudgetCutsBeforeASplitCharacter) {
    // "     1\t" is 7 bytes; 39,992 ASCII bytes then "é" puts byte 40,000 inside it.
    test::write_file(project / "long.txt", std::string(39992, 'a') + "\xC3\xA9" + "tail");
    auto out = execute_read_file(Json{{"path", "long.txt"}}, root);
    ASSERT_TRUE(out.has_value());
    // The line number counts towards the budget: 7 + 39992 = 39999 bytes, and the two-byte
    // character would end at 40001. The cut therefore falls back to 39999 instead of keeping half
    // a character.
    EXPECT_EQ(*out, "     1\t" + std::string(39992, 'a') +
                        "\n\n[Output truncated at 40000 chars \u2014 use offset/limit to read more.]");

    // 7 + 39993 is exactly 40000 bytes, which still fits, so no note is added.
    test::write_file(project / "fits.txt", std::string(39993, 'a'));
    EXPECT_EQ(execute_read_file(Json{{"path", "fits.txt"}}, root)->size(), 40000u);
}

TEST_F(FileTools, WriteFileCreatesFoldersCountsLinesAndBacksUp) {
    struct Case {
        std::string content;
        std::size_t lines;
    };
    // The cases write to the same path in turn, so their order matters for the backup check after
    // the loop. A last line without a line feed counts as a line, while a final line feed does not
    // open another one: "a\nb\n" and "a\nb" are both 2.
    for (const auto& c : std::initializer_list<Case>{{"", 0}, {"a\nb\n", 2}, {"a\nb", 2}, {"\n", 1}}) {
        SCOPED_TRACE(c.content);
        auto out = execute_write_file(Json{{"path", "deep/er/f.txt"}, {"content", c.content}}, root);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, "Successfully wrote " + std::to_string(c.lines) + " lines to " + (project / "deep/er/f.txt").string());
        EXPECT_EQ(test::read_file(project / "deep/er/f.txt"), c.content);
    }
    // The backup holds the content just before the last write, that of the third case, and not the
    // first content the file had.
    EXPECT_EQ(test::read_file(project / "deep/er/f.txt.bak"), "a\nb");

    // Writing keeps the carriage return that reading would hide. A file that did not exist before
    // gets no backup.
    auto home = execute_write_file(Json{{"path", "~/notes/n.txt"}, {"content", "x\r\n"}}, root);
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(test::read_file(env.home() / "notes/n.txt"), "x\r\n");
    EXPECT_FALSE(fs::exists(env.home() / "notes/n.txt.bak"));
}

TEST_F(FileTools, WriteFileFailures) {
    EXPECT_EQ(execute_write_file(Json{{"content", "x"}}, root).error(), "Missing 'path' parameter");
    EXPECT_EQ(execute_write_file(Json{{"path", "x"}}, root).error(), "Missing 'content' parameter");
    // A regular file stands where a folder is needed, so the parent folders cannot be made. Here
    // and for the folder used as a target below, just the start of the message is compared, since
    // the rest carries the reason for the failure.
    test::write_file(project / "file", "");
    EXPECT_TRUE(execute_write_file(Json{{"path", "file/sub/child.txt"}, {"content", "x"}}, root)
                    .error()
                    .starts_with("Failed to create directories: "));
    fs::create_directories(project / "dir");
    EXPECT_TRUE(execute_write_file(Json{{"path", "dir"}, {"content", "x"}}, root).error().starts_with("Failed to write file: "));
}

TEST_F(FileTools, EditFileReplacesOneOrAllOccurrencesAndBacksUp) {
    test::write_file(project / "f.txt", "one two one three one");
    auto several = execute_edit_file(Json{{"path", "f.txt"}, {"old_string", "one"}, {"new_string", "1"}}, root);
    ASSERT_FALSE(several.has_value());
    EXPECT_EQ(several.error(),
              "Found 3 occurrences of the text. Use replace_all: true to replace all, or provide more context to make the "
              "match unique.");
    // An ambiguous edit is refused before anything is touched, so there is no backup either.
    EXPECT_FALSE(fs::exists(project / "f.txt.bak"));

    // The string "true" is not accepted in place of the boolean. The file must stay as it was,
    // because the next edit still expects three occurrences.
    auto as_string = execute_edit_file(
        Json{{"path", "f.txt"}, {"old_string", "one"}, {"new_string", "1"}, {"replace_all", "true"}}, root);
    EXPECT_FALSE(as_string.has_value());

    auto all = execute_edit_file(Json{{"path", "f.txt"}, {"old_string", "one"}, {"new_string", "1"}, {"replace_all", true}},
                                 root);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, "Successfully replaced 3 occurrence(s) in " + (project / "f.txt").string());
    EXPECT_EQ(test::read_file(project / "f.txt"), "1 two 1 three 1");
    EXPECT_EQ(test::read_file(project / "f.txt.bak"), "one two one three one");

    // replace_all is also valid with a single match. This second edit replaces the backup, which
    // now holds the result of the first edit and no longer the original text.
    auto single = execute_edit_file(
        Json{{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "2"}, {"replace_all", true}}, root);
    EXPECT_EQ(*single, "Successfully replaced 1 occurrence(s) in " + (project / "f.txt").string());
    EXPECT_EQ(test::read_file(project / "f.txt.bak"), "1 two 1 three 1");

    // Occurrences do not overlap.
    test::write_file(project / "o.txt", "aaaa");
    // In "aaaa" the matches start at 0 and 2. The one at 1 shares a letter with the first and is
    // not counted, which gives two replacements and "bb".
    auto overlap = execute_edit_file(Json{{"path", "o.txt"}, {"old_string", "aa"}, {"new_string", "b"}, {"replace_all", true}},
                                     root);
    EXPECT_EQ(*overlap, "Successfully replaced 2 occurrence(s) in " + (project / "o.txt").string());
    EXPECT_EQ(test::read_file(project / "o.txt"), "bb");
}

TEST_F(FileTools, EditFileWithAnEmptyOldStringMatchesAtEveryCharacterBoundary) {
    // Two characters in three bytes have three boundaries: before "h", between the two and at the
    // end. Stepping by bytes would find four and put a dash inside the second character.
    test::write_file(project / "e.txt", "h\xC3\xA9");
    auto several = execute_edit_file(Json{{"path", "e.txt"}, {"old_string", ""}, {"new_string", "-"}}, root);
    EXPECT_EQ(several.error(),
              "Found 3 occurrences of the text. Use replace_all: true to replace all, or provide more context to make the "
              "match unique.");
    auto all = execute_edit_file(Json{{"path", "e.txt"}, {"old_string", ""}, {"new_string", "-"}, {"replace_all", true}}, root);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(test::read_file(project / "e.txt"), "-h-\xC3\xA9-");

    // An empty file has a single boundary, so the match is unique and replace_all is not needed.
    // This lets an edit fill an empty file.
    test::write_file(project / "blank.txt", "");
    auto first = execute_edit_file(Json{{"path", "blank.txt"}, {"old_string", ""}, {"new_string", "start"}}, root);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(test::read_file(project / "blank.txt"), "start");
}

TEST_F(FileTools, EditFileNotFoundGivesTheNearestMatchHint) {
    struct Case {
        std::string file;
        std::string old_string;
        std::string hint;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"int main() {\n  return 0;\n}\n", "  return 1;\n", ""},
             {"int main() {\n  return 0;\n}\n", "return 0;;", "\n\nNearest match found at line 2:\n  return 0;"},
             {"int x;\n   \nint y;\n", "float z;", "\n\nNearest match found at line 2:\n  "},
             {"alpha\nbeta\n", "  alphabet soup\nmore", "\n\nNearest match found at line 1:\n  alpha"},
             {"alpha\nbeta\n", "xbetax\r\nmore", "\n\nNearest match found at line 2:\n  beta"},
         }) {
        SCOPED_TRACE(c.old_string);
        test::write_file(project / "h.txt", c.file);
        auto out = execute_edit_file(Json{{"path", "h.txt"}, {"old_string", c.old_string}, {"new_string", "x"}}, root);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(),
                  "Could not find the specified text in h.txt. The old_string must match exactly, including whitespace and "
                  "indentation." +
                      c.hint);
    }
}

TEST_F(FileTools, EditFileFailures) {
    fs::create_directories(project / "dir");
    struct Case {
        Json input;
        std::string error;
    };
    // The parameters are checked before the disk: "x" does not exist, yet a missing old_string or
    // new_string is what gets reported.
    for (const auto& c : std::initializer_list<Case>{
             {Json{{"old_string", "a"}, {"new_string", "b"}}, "Missing 'path' parameter"},
             {Json{{"path", "x"}, {"new_string", "b"}}, "Missing 'old_string' parameter"},
             {Json{{"path", "x"}, {"old_string", "a"}}, "Missing 'new_string' parameter"},
             {Json{{"path", "x"}, {"old_string", "a"}, {"new_string", "b"}}, "File not found: x"},
         }) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(execute_edit_file(c.input, root).error(), c.error);
    }
    // A folder passes the check for existence and fails at the read, so the edit tool words this
    // differently from the read tool.
    auto dir = execute_edit_file(Json{{"path", "dir"}, {"old_string", "a"}, {"new_string", "b"}}, root);
    ASSERT_FALSE(dir.has_value());
    EXPECT_TRUE(dir.error().starts_with("Failed to read file: ")) << dir.error();
}

// A named pipe nobody writes to, a socket and devices that never end: each is
// refused at once, before any read, write or backup could wait on it.
TEST_F(FileTools, DevicesPipesAndSocketsAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = (project / "sock").string();
    // sun_path is a short fixed array. The path must be strictly shorter than it, to leave room
    // for the NUL that strcpy adds; a long temporary folder name stops the test here.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding creates the socket file on disk, and it stays there after the descriptor is closed.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The link has a harmless name in the project, so the refusal must rest on the kind of its
    // target.
    fs::create_symlink("/dev/zero", project / "zero-link");

    struct Case {
        std::string path;
        std::string kind;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"pipe", "named pipe"},
             {"sock", "socket"},
             {"/dev/zero", "character device"},
             {"/dev/null", "character device"},
             {"zero-link", "character device"},
         }) {
        SCOPED_TRACE(c.path);
        const std::string refusal = "Not a regular file (" + c.kind + ")";
        // The read tool gives its general message for these paths, while edit and write name the
        // kind of file they met.
        EXPECT_EQ(execute_read_file(Json{{"path", c.path}}, root).error(), "Path is not a file: " + c.path);
        EXPECT_EQ(execute_edit_file(Json{{"path", c.path}, {"old_string", "a"}, {"new_string", "b"}}, root).error(),
                  "Failed to read file: " + refusal);
        EXPECT_EQ(execute_write_file(Json{{"path", c.path}, {"content", "x"}}, root).error(),
                  "Failed to write file: " + refusal);
        fs::path local = c.path.starts_with('/') ? fs::path(c.path) : project / c.path;
        // A missing backup shows that the write and edit were refused before the copy step, which
        // could itself wait on a pipe or never end on a device.
        EXPECT_FALSE(fs::exists(local.string() + ".bak"));
    }
    ::close(sock);
    // Both must still be what they were: a write that replaced the path with a new regular file
    // would have removed them.
    EXPECT_TRUE(fs::is_fifo(project / "pipe"));
    EXPECT_TRUE(fs::is_socket(project / "sock"));
}

// Kernel files report a size of 0: those that hold a little text are read whole, and
// a process's page map, which runs to hundreds of GB, stops at the cap of 10 MiB.
TEST_F(FileTools, KernelFilesWithoutASizeAreReadNoFurtherThanTheCap) {
    struct Case {
        std::string path;
        bool edit;
        std::string want;  // the start of the answer; an error when it names a failure
    };
    // The edit of the status file looks for text that it cannot contain, so the call gets through
    // reading and searching but never tries to write to a kernel file.
    for (const auto& c : std::initializer_list<Case>{
             {"/proc/self/status", false, "     1\tName:\t"},
             {"/proc/self/pagemap", false,
              "File too large to read (10.0 MB). Use offset/limit parameters to read in chunks, or use bash to "
              "inspect it."},
             {"/proc/self/status", true, "Could not find the specified text in /proc/self/status."},
             {"/proc/self/pagemap", true, "Failed to read file: its size reads 0 but it holds more than 10485760 bytes"},
         }) {
        SCOPED_TRACE(c.path + (c.edit ? " edit" : " read"));
        auto out = c.edit ? execute_edit_file(
                                Json{{"path", c.path}, {"old_string", "no such text\x01"}, {"new_string", "b"}}, root)
                          : execute_read_file(Json{{"path", c.path}, {"limit", 1}}, root);
        // Takes the answer or the error, whichever is set, so that one table can hold successes
        // and failures.
        const std::string text = out ? *out : out.error();
        EXPECT_TRUE(text.starts_with(c.want)) << text.substr(0, 200);
    }
}

// The system calls would stop at the NUL byte and reach "a.txt".
TEST_F(FileTools, APathWithANulByteIsNotFound) {
    test::write_file(project / "a.txt", "alpha\n");
    // The length is given because a plain literal would end at the NUL: 5 bytes for "a.txt", 1 for
    // the NUL and 4 for ".png" make 10.
    const std::string nul_path("a.txt\0.png", 10);
    EXPECT_EQ(execute_read_file(Json{{"path", nul_path}}, root).error(), "File not found: " + nul_path);
    EXPECT_EQ(execute_edit_file(Json{{"path", nul_path}, {"old_string", "alpha"}, {"new_string", "beta"}}, root).error(),
              "File not found: " + nul_path);
    EXPECT_EQ(execute_write_file(Json{{"path", nul_path}, {"content", "x"}}, root).error(),
              "Failed to write file: No such file or directory");
    // With the path cut at the NUL, the edit would have matched "alpha" here and the write would
    // have replaced the file, so unchanged content and no backup rule out both.
    EXPECT_EQ(test::read_file(project / "a.txt"), "alpha\n");
    EXPECT_FALSE(fs::exists(project / "a.txt.bak"));
}

TEST_F(FileTools, RelativePathsWithoutAProjectRootResolveAgainstTheCurrentFolder) {
    fs::path before = fs::current_path();
    fs::current_path(project);
    auto out = execute_write_file(Json{{"path", "rel.txt"}, {"content", "x"}}, std::nullopt);
    // The current folder belongs to the whole process. It is restored before the first assertion,
    // since a failed ASSERT leaves the test at once and later tests would then run in the wrong
    // folder.
    fs::current_path(before);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "Successfully wrote 1 lines to " + (project / "rel.txt").string());
    // Several mounted folders joined by commas name no folder at all.
    auto joined = execute_read_file(Json{{"path", "rel.txt"}}, project.string() + "," + env.home().string());
    EXPECT_EQ(joined.error(), "File not found: rel.txt");
}

}  // namespace
}  // namespace nokrem::tools

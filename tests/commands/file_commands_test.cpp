/*
 * Checks the file picker command and the command that turns a file into a base64 data URL. For the
 * picker, a test queues the answer on the recording window, runs the command, and later reads back
 * which options the window was asked for. For the data URL, it writes real files under the
 * temporary root and compares the whole reply or the failure message, including sizes around the
 * attachment limit.
 */
#include <fstream>

#include "command_fixture.h"
#include "commands/file_commands.h"
#include "support/locale_scope.h"

namespace nokrem::commands::test {
namespace {

using util::Json;

// Writes `size` bytes of 'a' in blocks of 64 KiB, so a large file needs no equally large buffer.
// Opening the stream truncates an existing file, which matters where big.bin is rewritten with a
// smaller size.
void write_bytes(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(64 * 1024, 'a');
    while (size > 0) {
        // The last block may be short: 100000 bytes go out as 65536 and then 34464. A size of zero
        // skips the loop and leaves an empty file.
        const std::size_t n = std::min(size, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

TEST_F(CommandTest, PickersAnswerThePathOrNull) {
    window->queue_pick("/home/u/photo.png");
    EXPECT_EQ(call("open_path_dialog", Json{{"pickDir", false}, {"filterImages", true}}), Json("/home/u/photo.png"));
    window->queue_pick(std::nullopt);
    EXPECT_EQ(call("open_path_dialog", Json{{"pickDir", true}, {"filterImages", true}}), Json(nullptr));
    // The byte FF is not valid UTF-8, which JSON text requires, so the reply carries the
    // replacement character U+FFFD, bytes EF BF BD, in its place.
    window->queue_pick(std::string("/tmp/x\xff"));
    EXPECT_EQ(call("open_path_dialog", Json{{"pickDir", false}, {"filterImages", false}}), Json("/tmp/x\xEF\xBF\xBD"));

    auto picks = window->picks();
    ASSERT_EQ(picks.size(), 3u);
    EXPECT_TRUE(!picks[0].pick_dir && picks[0].filter_images);
    EXPECT_TRUE(picks[1].pick_dir && !picks[1].filter_images);  // a folder picker has no filter
    EXPECT_TRUE(!picks[2].pick_dir && !picks[2].filter_images);
}

TEST_F(CommandTest, FilesBecomeDataUrlsTypedByTheirEnding) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Only the last ending counts, in any letter case: archive.tar.gz is judged by gz and
    // photo.jpg.bak by bak, and both fall back to octet-stream. A bare .png still counts as an
    // ending, although std::filesystem's extension() returns nothing for such a name.
    for (auto [name, type] : std::initializer_list<Case>{{"PHOTO.JPEG", "image/jpeg"},
                                                        {"a.jpg", "image/jpeg"},
                                                        {"notes.md", "text/plain"},
                                                        {"README.TXT", "text/plain"},
                                                        {"archive.tar.gz", "application/octet-stream"},
                                                        {"photo.jpg.bak", "application/octet-stream"},
                                                        {"report.pdf", "application/pdf"},
                                                        {".png", "image/png"},
                                                        {"x.WebP", "image/webp"},
                                                        {"ÉTÉ.GIF", "image/gif"}}) {
        SCOPED_TRACE(name);
        const auto path = env.root() / name;
        nokrem::test::write_file(path, "hi!");
        // The three bytes of "hi!" fill one base64 group, aGkh, with no padding.
        EXPECT_EQ(call("read_file_as_base64", Json{{"path", path.string()}}),
                  Json(std::string("data:") + type + ";base64,aGkh"));
    }
    // An empty file is no error: the URL keeps its type and ends right after the comma.
    const auto empty = env.root() / "empty.png";
    nokrem::test::write_file(empty, "");
    EXPECT_EQ(call("read_file_as_base64", Json{{"path", empty.string()}}), Json("data:image/png;base64,"));
}

TEST_F(CommandTest, FileTypesAreReadAlikeInEveryLocale) {
    struct Case { const char* name; const char* type; };
    for (const char* locale : nokrem::test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        nokrem::test::LocaleScope scope(locale);
        for (auto [name, type] : std::initializer_list<Case>{{"PICTURE.GIF", "image/gif"}, {"\u0130MAGE.PNG", "image/png"}}) {
            SCOPED_TRACE(name);
            const auto path = env.root() / name;
            nokrem::test::write_file(path, "hi!");
            EXPECT_EQ(call("read_file_as_base64", Json{{"path", path.string()}}),
                      Json(std::string("data:") + type + ";base64,aGkh"));
        }
    }
}

TEST_F(CommandTest, AttachmentSizeLimitAndFailures) {
    const auto exact = env.root() / "exact.bin";
    // A file of exactly the limit is still accepted; the refusals below start one byte above it.
    write_bytes(exact, MAX_ATTACHMENT_BYTES);
    auto ok = call("read_file_as_base64", Json{{"path", exact.string()}});
    // Base64 writes 4 characters for every 3 bytes begun, hence the rounding up: 4 bytes give (4 +
    // 2) / 3 * 4 = 8 characters.
    EXPECT_EQ(ok.get<std::string>().size(), std::string("data:application/octet-stream;base64,").size() +
                                                 (MAX_ATTACHMENT_BYTES + 2) / 3 * 4);

    // Sizes are shown in units of 1024 * 1024 bytes with one decimal: 13107200 / 1048576 is 12.5.
    // One byte over the limit still shows as 10.0.
    for (auto [size, shown] : std::initializer_list<std::pair<std::size_t, const char*>>{
             {MAX_ATTACHMENT_BYTES + 1, "10.0"}, {15 * 1024 * 1024, "15.0"}, {13107200, "12.5"}}) {
        SCOPED_TRACE(size);
        const auto big = env.root() / "big.bin";
        write_bytes(big, size);
        EXPECT_EQ(invoke("read_file_as_base64", Json{{"path", big.string()}}).value,
                  message(std::string("File is too large to attach (") + shown + " MB). Maximum is 10 MB."));
    }

    // A device that reports no size and never ends is cut off just past the limit.
    EXPECT_EQ(invoke("read_file_as_base64", Json{{"path", "/dev/zero"}}).value,
              message("File is too large to attach (10.0 MB). Maximum is 10 MB."));

    const std::string missing = (env.root() / "no such.png").string();
    EXPECT_EQ(invoke("read_file_as_base64", Json{{"path", missing}}).value,
              message("Cannot stat file '" + missing + "': No such file or directory"));
    // A directory passes the stat that stops a missing file and fails at the read, hence the
    // different wording.
    EXPECT_EQ(invoke("read_file_as_base64", Json{{"path", env.root().string()}}).value,
              message("Cannot read file '" + env.root().string() + "': Is a directory"));
}

TEST_F(CommandTest, AttachmentPathWithANulByteIsNotFound) {
    // Cut at the NUL byte, the name would read a.txt and label it an image.
    nokrem::test::write_file(env.root() / "a.txt", "text");
    // The length 5 is needed to keep the NUL: built from the literal alone, the string would end
    // at once and append nothing.
    const std::string nul_path = (env.root() / "a.txt").string() + std::string("\0.png", 5);
    EXPECT_EQ(invoke("read_file_as_base64", Json{{"path", nul_path}}).value,
              message("Cannot stat file '" + nul_path + "': No such file or directory"));
}

}  // namespace
}  // namespace nokrem::commands::test

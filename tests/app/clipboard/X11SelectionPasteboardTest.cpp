// The CLIPBOARD selection for real, on a private Xvfb, with xclip as the other application.

#include "app/clipboard/X11SelectionPasteboardApi.h"

#include "app/clipboard/ClipboardSystemPasteboard.h"
#include "app/clipboard/PasteboardTypeMapping.h"
#include "tests/app/clipboard/ImageFixtures.h"
#include "app/input/XcbConnection.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

extern char** environ;

namespace druvel::appclipboard {
namespace {

using clipboard::ClipboardContent;
using clipboard::ClipboardReadResult;
using protocol::ClipboardContentType;
using namespace std::chrono_literals;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "druvel-clipboard-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// xclip on the test's display, standard input and output redirected to files, stopped by its pid.
class Xclip {
public:
    Xclip(const std::string& display, std::vector<std::string> arguments, const std::filesystem::path& input,
          const std::filesystem::path& output) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).substr(0, 8) != "DISPLAY=") {
                env.emplace_back(*e);
            }
        }
        env.push_back("DISPLAY=" + display);
        arguments.insert(arguments.begin(), {"xclip", "-selection", "clipboard"});
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Xclip() { stop(); }

    bool started() const { return pid_ > 0; }

    // Waits for the program to end by itself; false when it fails or is still running after 30 s
    // (it is then stopped).
    bool finishes() {
        for (int i = 0; i < 3000 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            std::this_thread::sleep_for(10ms);
        }
        stop();
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

class X11SelectionPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        DRUVEL_REQUIRE_OR_SKIP(std::system("command -v xclip >/dev/null 2>&1") == 0, "xclip is not installed");
    }

    // xclip takes the selection, offering `bytes` under `target`; waits until the change is seen
    // and the selection offers `target` (the change alone may be the previous owner leaving).
    std::unique_ptr<Xclip> copyWithXclip(const std::string& display, PasteboardApi& api, const std::string& target,
                                         const Bytes& bytes) {
        const std::int64_t before = api.changeCount();
        writeFile(folder.file("in"), bytes);
        auto xclip = std::make_unique<Xclip>(display, std::vector<std::string>{"-quiet", "-t", target, "-i"},
                                             folder.file("in"), folder.file("xclip-log"));
        EXPECT_TRUE(xclip->started());
        const auto taken = [&] {
            if (api.changeCount() == before) {
                return false;
            }
            const auto types = api.types();
            return types && std::find(types->begin(), types->end(), PasteboardTypeMapping::typeForTarget(target)) != types->end();
        };
        for (int i = 0; i < 1000 && !taken(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(taken()) << "xclip never took the selection";
        return xclip;
    }

    // What `xclip -o -t target` prints.
    std::optional<Bytes> pasteWithXclip(const std::string& display, const std::string& target) {
        writeFile(folder.file("empty"), {});
        Xclip xclip(display, {"-o", "-t", target}, folder.file("empty"), folder.file("out"));
        if (!xclip.started() || !xclip.finishes()) {
            return std::nullopt;
        }
        return readFile(folder.file("out"));
    }

    TemporaryFolder folder;
};

// A provider that holds its conversion until released, or until its budget is spent.
class GatedProvider final : public PasteboardItemDataProvider {
public:
    std::optional<Bytes> provideData(const std::string& type, const ConversionBudget& budget) const override {
        std::unique_lock lock(mutex_);
        ++calls_;
        changed_.notify_all();
        while (!released_ && !budget.spent()) {
            changed_.wait_for(lock, 10ms);
        }
        if (!released_) {
            ++givenUp_;
            changed_.notify_all();
            return std::nullopt;
        }
        return bytesOf(type);
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Waits (60 s at most) until the conversion was called `calls` times and gave up `givenUp` times.
    bool reached(int calls, int givenUp) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return calls_ >= calls && givenUp_ >= givenUp; });
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int calls_ = 0;
    mutable int givenUp_ = 0;
    bool released_ = false;
};

// Another X client that owns CLIPBOARD, offers UTF8_STRING and sends it through INCR one byte at a
// time, a piece `interval` after each one is taken, for as long as it runs.
class SlowIncrOwner {
public:
    SlowIncrOwner(const std::string& display, std::chrono::milliseconds interval)
        : connection_(display), c_(connection_.get()), interval_(interval) {
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, connection_.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        utf8_ = atom("UTF8_STRING");
        incr_ = atom("INCR");
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowIncrOwner() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int piecesSent() const { return pieces_; }

private:
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        std::optional<std::chrono::steady_clock::time_point> nextPieceAt;
    };

    xcb_atom_t atom(const std::string& name) {
        input::XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        return reply->atom;
    }

    void answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        char buffer[32] = {};
        std::memcpy(buffer, &notify, sizeof notify);
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
    }

    void run() {
        std::vector<Transfer> transfers;
        while (!stopping_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const std::uint8_t kind = event->response_type & 0x7F;
                if (kind == XCB_SELECTION_REQUEST) {
                    const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(event);
                    if (request.target == targets_) {
                        const xcb_atom_t list[] = {targets_, utf8_};
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                            XCB_ATOM_ATOM, 32, 2, list);
                        answer(request, request.property);
                    } else if (request.target == utf8_) {
                        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &mask);
                        const std::uint32_t size = 1 << 20;
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, incr_,
                                            32, 1, &size);
                        transfers.push_back({request.requestor, request.property, std::nullopt});
                        answer(request, request.property);
                    } else {
                        answer(request, XCB_NONE);
                    }
                } else if (kind == XCB_PROPERTY_NOTIFY) {
                    const auto& property = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
                    for (auto& transfer : transfers) {
                        if (property.state == XCB_PROPERTY_DELETE && property.window == transfer.requestor &&
                            property.atom == transfer.property) {
                            transfer.nextPieceAt = std::chrono::steady_clock::now() + interval_;
                        }
                    }
                }
                std::free(event);
            }
            for (auto& transfer : transfers) {
                if (transfer.nextPieceAt && std::chrono::steady_clock::now() >= *transfer.nextPieceAt) {
                    const char piece = 'x';
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, utf8_, 8,
                                        1, &piece);
                    transfer.nextPieceAt.reset();
                    ++pieces_;
                }
            }
            xcb_flush(c_);
            std::this_thread::sleep_for(10ms);
        }
    }

    input::XcbConnection connection_;
    xcb_connection_t* c_;
    std::chrono::milliseconds interval_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE;
    xcb_atom_t targets_ = XCB_NONE;
    xcb_atom_t utf8_ = XCB_NONE;
    xcb_atom_t incr_ = XCB_NONE;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> pieces_ = 0;
    std::thread thread_;
};

ClipboardContent contentOf(const ClipboardReadResult& result) {
    const auto* content = std::get_if<ClipboardReadResult::Content>(&result.value);
    return content == nullptr ? ClipboardContent{} : content->content;
}

TEST_F(X11SelectionPasteboardTest, TextHTMLAndPNGCopiedByAnotherApplicationAreRead) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);

    const Bytes png = testing::pngOf(testing::pattern(40, 30, 5));
    struct Case {
        std::string target;
        Bytes bytes;
        ClipboardContentType type;
    };
    const std::vector<Case> cases = {
        {"UTF8_STRING", bytesOf("héllo 你好"), ClipboardContentType::plainText},
        {"text/html", bytesOf("<p>héllo</p>"), ClipboardContentType::html},
        {"image/png", png, ClipboardContentType::png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto xclip = copyWithXclip(server->display(), *api, c.target, c.bytes);
        ClipboardContent expected;
        expected.setRepresentation(c.type, c.bytes);
        EXPECT_EQ(contentOf(pasteboard.read()), expected);
    }
}

TEST_F(X11SelectionPasteboardTest, APasswordManagerHintReadsAsConcealed) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);
    for (const std::string marker : {"x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"}) {
        SCOPED_TRACE(marker);
        auto xclip = copyWithXclip(server->display(), *api, marker, bytesOf("secret"));
        EXPECT_EQ(pasteboard.read(), ClipboardReadResult::concealed());
    }
}

TEST_F(X11SelectionPasteboardTest, WhatWeWriteIsPastedByAnotherApplicationInEveryFormat) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);

    ClipboardContent content = ClipboardContent::fromText("abc ü 😀");
    content.setRepresentation(ClipboardContentType::rtf, bytesOf("{\\rtf1 abc}"));
    content.setRepresentation(ClipboardContentType::html, bytesOf("<i>abc</i>"));
    const Bytes jpeg = testing::jpegOf(12, 10, 0, 0, 255);
    content.setRepresentation(ClipboardContentType::jpeg, jpeg);
    ASSERT_TRUE(pasteboard.write(content).has_value());

    EXPECT_EQ(pasteWithXclip(server->display(), "UTF8_STRING"), bytesOf("abc ü 😀"));
    EXPECT_EQ(pasteWithXclip(server->display(), "text/plain;charset=utf-8"), bytesOf("abc ü 😀"));
    EXPECT_EQ(pasteWithXclip(server->display(), "text/rtf"), bytesOf("{\\rtf1 abc}"));
    EXPECT_EQ(pasteWithXclip(server->display(), "text/html"), bytesOf("<i>abc</i>"));
    EXPECT_EQ(pasteWithXclip(server->display(), "image/jpeg"), jpeg);
    // Made from the JPEG only when asked for.
    const auto png = pasteWithXclip(server->display(), "image/png");
    ASSERT_TRUE(png.has_value());
    const auto decoded = BitmapImage::decode(*png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(sniffImageFormat(*png), ImageFormat::png);
    EXPECT_EQ(decoded->width(), 12u);

    const auto targets = pasteWithXclip(server->display(), "TARGETS");
    ASSERT_TRUE(targets.has_value());
    const std::string listed(targets->begin(), targets->end());
    for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/html", "text/rtf",
                               "image/jpeg", "image/tiff", "image/png"}) {
        EXPECT_NE(listed.find(target), std::string::npos) << target;
    }
    // Nothing we do not have.
    EXPECT_EQ(pasteWithXclip(server->display(), "text/uri-list"), std::nullopt);
}

TEST_F(X11SelectionPasteboardTest, ALargePNGGoesOutInPiecesAndTIFFIsMadeOnRequest) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);

    // Noise does not compress: about 5.6 MiB of PNG.
    Bytes rgba(1400u * 1400u * 4);
    std::uint32_t state = 12345;
    for (auto& byte : rgba) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    const auto picture = BitmapImage::fromRGBA(1400, 1400, rgba);
    ASSERT_TRUE(picture.has_value());
    const Bytes png = testing::pngOf(*picture);
    ASSERT_GT(png.size(), 5u * 1024 * 1024);

    ClipboardContent content;
    content.setRepresentation(ClipboardContentType::png, png);
    ASSERT_TRUE(pasteboard.write(content).has_value());

    EXPECT_EQ(pasteWithXclip(server->display(), "image/png"), png);
    const auto tiff = pasteWithXclip(server->display(), "image/tiff");
    ASSERT_TRUE(tiff.has_value());
    EXPECT_EQ(sniffImageFormat(*tiff), ImageFormat::tiff);
    const auto decoded = BitmapImage::decode(*tiff);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgba(), rgba);
    // A second request is served from the TIFF made the first time, unchanged.
    EXPECT_EQ(pasteWithXclip(server->display(), "image/tiff"), tiff);

    // And a large selection of another application comes in through INCR as well.
    auto xclip = copyWithXclip(server->display(), *api, "image/png", png);
    EXPECT_EQ(contentOf(pasteboard.read()), content);
}

TEST_F(X11SelectionPasteboardTest, OurOwnWriteIsNeverSeenAsANewChangeAndOwnershipLostStopsServing) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);

    const auto written = pasteboard.write(ClipboardContent::fromText("ours"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(pasteboard.changeCount(), *written);
    EXPECT_EQ(pasteWithXclip(server->display(), "UTF8_STRING"), bytesOf("ours"));
    EXPECT_EQ(pasteboard.changeCount(), *written);

    // A second write moves the count again, and again only to what the write returned.
    const auto second = pasteboard.write(ClipboardContent::fromText("ours again"));
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, *written);
    EXPECT_EQ(pasteboard.changeCount(), *second);

    // Another application takes the selection: the change is seen and its content read, not ours.
    auto xclip = copyWithXclip(server->display(), *api, "UTF8_STRING", bytesOf("theirs"));
    EXPECT_GT(pasteboard.changeCount(), *second);
    EXPECT_EQ(contentOf(pasteboard.read()), ClipboardContent::fromText("theirs"));
    xclip->stop();
    // Its owner gone, the selection is empty.
    for (int i = 0; i < 500 && pasteboard.read() != ClipboardReadResult::empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
}

// Pictures declaring 10,000 × 10,000 pixels, from the phone (PNG) and from another application
// (deflate TIFF), are refused at their headers, and the clipboard goes on.
TEST_F(X11SelectionPasteboardTest, ImageBombsAreRefusedAndTheClipboardKeepsWorking) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);

    const Bytes pngBomb = testing::declaringDimensions(testing::pngOf(testing::pattern(8, 8, 1)), 10000, 10000);
    ClipboardContent content;
    content.setRepresentation(ClipboardContentType::png, pngBomb);
    ASSERT_TRUE(pasteboard.write(content).has_value());
    EXPECT_EQ(pasteWithXclip(server->display(), "image/tiff"), std::nullopt);
    EXPECT_EQ(pasteWithXclip(server->display(), "image/png"), pngBomb);
    ASSERT_TRUE(pasteboard.write(ClipboardContent::fromText("next")).has_value());
    EXPECT_EQ(pasteWithXclip(server->display(), "UTF8_STRING"), bytesOf("next"));

    const Bytes tiffBomb =
        testing::declaringDimensions(testing::deflateTiffOf(testing::pattern(8, 8, 1), 8), 10000, 10000);
    auto bombOwner = copyWithXclip(server->display(), *api, "image/tiff", tiffBomb);
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
    auto textOwner = copyWithXclip(server->display(), *api, "UTF8_STRING", bytesOf("after"));
    EXPECT_EQ(contentOf(pasteboard.read()), ClipboardContent::fromText("after"));
}

// While a TIFF is being made for another application, the selection thread goes on answering our
// calls and other requests; the TIFF is made once and goes to everybody who asked for it.
TEST_F(X11SelectionPasteboardTest, AConversionRunsConcurrentlyOffTheSelectionThread) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    auto provider = std::make_shared<GatedProvider>();
    PasteboardItem item;
    item.setString(PasteboardType::string, "text");
    item.setDataProvider(provider, {PasteboardType::tiff});
    ASSERT_TRUE(api->writeItem(std::move(item)));

    writeFile(folder.file("nothing"), {});
    Xclip tiffPaste(server->display(), {"-o", "-t", "image/tiff"}, folder.file("nothing"), folder.file("tiff"));
    ASSERT_TRUE(tiffPaste.started());
    ASSERT_TRUE(provider->reached(1, 0));

    auto others = std::async(std::launch::async, [&] {
        api->changeCount();
        return pasteWithXclip(server->display(), "UTF8_STRING");
    });
    const bool answered = others.wait_for(60s) == std::future_status::ready;
    if (!answered) {
        provider->release(); // lets a blocked selection thread go on, so that the test can end
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(others.get(), bytesOf("text"));

    auto ownRead = std::async(std::launch::async, [&] { return api->dataForType(PasteboardType::tiff); });
    provider->release();
    EXPECT_TRUE(tiffPaste.finishes());
    EXPECT_EQ(readFile(folder.file("tiff")), bytesOf(PasteboardType::tiff));
    EXPECT_EQ(ownRead.get(), bytesOf(PasteboardType::tiff));
    EXPECT_EQ(provider->calls(), 1);
}

// A conversion that cannot finish within its deadline is stopped and the request refused; it is
// not tried again for that item.
TEST_F(X11SelectionPasteboardTest, AConversionOverItsDeadlineIsRefused) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    auto provider = std::make_shared<GatedProvider>();
    PasteboardItem item;
    item.setString(PasteboardType::string, "text");
    item.setDataProvider(provider, {PasteboardType::tiff});
    ASSERT_TRUE(api->writeItem(std::move(item)));

    EXPECT_EQ(pasteWithXclip(server->display(), "image/tiff"), std::nullopt);
    EXPECT_TRUE(provider->reached(1, 1));
    EXPECT_EQ(pasteWithXclip(server->display(), "image/tiff"), std::nullopt);
    EXPECT_EQ(api->dataForType(PasteboardType::tiff), std::nullopt);
    EXPECT_EQ(provider->calls(), 1);
    EXPECT_EQ(pasteWithXclip(server->display(), "UTF8_STRING"), bytesOf("text"));
}

// Another application that feeds its INCR transfer a byte at a time, each piece well within the
// per-piece timeout, is given up; the read reads as nothing and the next copy is read.
TEST_F(X11SelectionPasteboardTest, ASlowIncrOwnerCannotHoldTheSelectionThread) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);
    const std::int64_t before = api->changeCount();
    SlowIncrOwner owner(server->display(), 500ms);
    for (int i = 0; i < 1000 && api->changeCount() == before; ++i) {
        std::this_thread::sleep_for(10ms);
    }

    auto reading = std::async(std::launch::async, [&] { return pasteboard.read(); });
    const bool ended = reading.wait_for(60s) == std::future_status::ready;
    if (!ended) {
        owner.stop(); // the transfer then stalls, so that the test can end
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(reading.get(), ClipboardReadResult::empty());
    EXPECT_GT(owner.piecesSent(), 0);
    // Gone quiet, it writes no late piece into a later transfer.
    owner.stop();

    auto xclip = copyWithXclip(server->display(), *api, "UTF8_STRING", bytesOf("next"));
    EXPECT_EQ(contentOf(pasteboard.read()), ClipboardContent::fromText("next"));
}

// The session's queue writes and polls while another thread of the process reads: every call is
// carried out whole on the selection thread.
TEST_F(X11SelectionPasteboardTest, ConcurrentCallersAreServedOneAtATime) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard writer(api);
    ClipboardSystemPasteboard reader(api);

    std::thread writing([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(writer.write(ClipboardContent::fromText("text " + std::to_string(i))).has_value());
        }
    });
    for (int i = 0; i < 20; ++i) {
        const auto result = reader.read();
        if (const auto* content = std::get_if<ClipboardReadResult::Content>(&result.value)) {
            EXPECT_EQ(content->content.text()->substr(0, 5), "text ");
        }
        reader.changeCount();
    }
    writing.join();
    EXPECT_EQ(contentOf(reader.read()), ClipboardContent::fromText("text 19"));
}

// A bare X client asks for several targets in one MULTIPLE request, the TIMESTAMP among them.
TEST_F(X11SelectionPasteboardTest, MultipleTargetsAreAnsweredInOneRequest) {
    DRUVEL_REQUIRE_XVFB(server);
    auto api = std::make_shared<X11SelectionPasteboardApi>(server->display());
    ClipboardSystemPasteboard pasteboard(api);
    ClipboardContent content = ClipboardContent::fromText("abc");
    content.setRepresentation(ClipboardContentType::html, bytesOf("<b>abc</b>"));
    ASSERT_TRUE(pasteboard.write(content).has_value());

    input::XcbConnection client(server->display());
    xcb_connection_t* c = client.get();
    const auto atom = [&](const std::string& name) {
        input::XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        return reply->atom;
    };
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t pairsProperty = atom("PAIRS");
    std::vector<xcb_atom_t> pairs = {atom("UTF8_STRING"), atom("P1"), atom("text/html"), atom("P2"),
                                     atom("image/png"),   atom("P3"), atom("TIMESTAMP"), atom("P4")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pairsProperty, atom("ATOM_PAIR"), 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    xcb_convert_selection(c, window, atom("CLIPBOARD"), atom("MULTIPLE"), pairsProperty, XCB_CURRENT_TIME);
    xcb_flush(c);

    std::optional<xcb_atom_t> answered;
    for (int i = 0; i < 1000 && !answered; ++i) {
        input::XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
        if (event && (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
            answered = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property;
        } else if (!event) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_EQ(answered, pairsProperty);
    const auto property = [&](xcb_atom_t name) {
        input::XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
        const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        return Bytes(value, value + xcb_get_property_value_length(reply.get()));
    };
    const Bytes answeredPairs = property(pairsProperty);
    ASSERT_EQ(answeredPairs.size(), pairs.size() * 4);
    std::vector<xcb_atom_t> expected = pairs;
    expected[5] = XCB_NONE; // no PNG on offer
    EXPECT_EQ(std::memcmp(answeredPairs.data(), expected.data(), answeredPairs.size()), 0);
    EXPECT_EQ(property(pairs[1]), bytesOf("abc"));
    EXPECT_EQ(property(pairs[3]), bytesOf("<b>abc</b>"));
    EXPECT_EQ(property(pairs[7]).size(), 4u);
}

} // namespace
} // namespace druvel::appclipboard

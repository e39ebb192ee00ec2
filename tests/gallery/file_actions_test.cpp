// The file actions against the real desktop services of GIO in a private home: the freedesktop trash
// under the test's own XDG_DATA_HOME, a default program registered there for plain text, and a file
// manager on a private session bus; with the catalog, temporary-folder and path-cache clean-up that a
// move to the trash brings.
#include "actions/file_actions.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "catalog/lookups.h"
#include "catalog/scan_writer.h"
#include "commands/dispatcher.h"
#include "common/path_keys.h"
#include "gallery/item_paths.h"
#include "gallery/support/item_files.h"
#include "platform/desktop_actions.h"
#include "platform/desktop_services.h"
#include "support/call_command.h"

namespace lorvane::actions {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// GLib reads HOME and the XDG folders once per process, so the private desktop is made before main: a
// home whose data folder holds the trash and a recorder program registered as the default for plain text
// and folders, which appends each argument it gets, NUL-terminated, to a file.
class PrivateDesktop {
 public:
  PrivateDesktop() {
    // An array and not a string literal, because mkdtemp writes the name it chose over the X
    // characters.
    char pattern[] = "/tmp/lorvane-desktop.XXXXXX";
    home_ = mkdtemp(pattern);
    // The folders must exist before the files below are written, since an ofstream does not create
    // missing folders.
    fs::create_directories(home_ / "data/applications");
    fs::create_directories(home_ / "config");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // GDBus also looks for a bus socket in the runtime folder when no address is set, so this has
    // to point away from the real session as well.
    setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    // No session bus and no display to start one from: a reveal finds no file manager.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    // Each argument ends in a NUL, the one character an argument cannot contain, so names with
    // line breaks or quotes can be read back whole. Appending keeps the arguments of earlier
    // launches.
    write(home_ / "record",
          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> \"" + opened().string() + "\"; done\n");
    // A file written through a stream has no execute permission, and without it the recorder could
    // not be launched.
    fs::permissions(home_ / "record", fs::perms::owner_all);
    // `%f` passes one file as a plain local path, not as a URI, so the tests can compare with the
    // path they made. The folder type is listed too, so that opening a folder is recorded the same
    // way.
    write(home_ / "data/applications/lorvane-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (home_ / "record").string() +
              " %f\nMimeType=text/plain;inode/directory;\n");
    // Claiming the types in the desktop entry makes the recorder a candidate; this list makes it
    // the default for both.
    write(home_ / "config/mimeapps.list",
          "[Default "
          "Applications]\ntext/plain=lorvane-recorder.desktop\ninode/directory=lorvane-recorder.desktop\n");
  }
  ~PrivateDesktop() {
    // The error code overload keeps a failed removal from throwing out of a destructor that runs
    // at process exit.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  fs::path trash() const { return home_ / "data/Trash"; }
  fs::path opened() const { return home_ / "opened"; }

  // The arguments the recorder got so far, once it got `count` of them (it runs on its own).
  Paths arguments(std::size_t count) const {
    Paths got;
    // Waits at most 500 times 10 ms, about five seconds, and then returns what there is, so a
    // launch that did not happen shows as a failed comparison and not as a hang.
    for (int tries = 0; tries < 500; ++tries) {
      // Every try reads the file again from its start, so the list has to be emptied or earlier
      // arguments would be counted twice.
      got.clear();
      std::ifstream in(opened(), std::ios::binary);
      for (std::string arg; std::getline(in, arg, '\0');) got.push_back(arg);
      // Arguments beyond `count` that are already written are returned too, which lets an exact
      // comparison notice an unwanted launch.
      if (got.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

 private:
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  fs::path home_;
};

// A namespace-scope object, so its constructor changes the environment during static
// initialisation and its destructor removes the home after the tests.
const PrivateDesktop g_desktop;

// The original paths of everything in the trash, from the .trashinfo files that make it restorable.
Paths trashed_paths() {
  Paths out;
  std::error_code error;
  // With the error code overload a missing info folder gives an empty loop, so the result is an
  // empty list when nothing was trashed.
  for (const fs::directory_entry& entry : fs::directory_iterator(g_desktop.trash() / "info", error)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Path=", 0) != 0) continue;
      // Paths are percent-encoded in these files, which is why reading by line works even for a
      // name with a line break. The 5 skips `Path=`; the decoded copy belongs to the caller and is
      // freed below.
      char* path = g_uri_unescape_string(line.c_str() + 5, nullptr);
      out.emplace_back(path);
      g_free(path);
    }
  }
  // A folder is listed in no fixed order, so callers compare with a sorted list.
  std::sort(out.begin(), out.end());
  return out;
}

// Records what a move does: invalidations and moves in order, each move failing when its path is `fail`.
struct RecordingMover {
  Paths steps;
  std::string fail;

  // The two functions hold a pointer to this recorder, which must therefore outlive the mover it
  // hands out.
  TrashMover mover() {
    return TrashMover{[this](const std::string& zip) { steps.push_back("invalidate " + zip); },
                      [this](const std::string& path) -> Status {
                        // Noted before the failure check, so a move that fails still shows up
                        // among the steps.
                        steps.push_back("move " + path);
                        if (path == fail) return make_error("no trash on that mount");
                        // Other paths go to the real trash, so tests can check trashed_paths() as
                        // well as the steps.
                        return platform::move_to_trash(path);
                      }};
  }
};

class FileActionsTest : public test::ItemFilesTest {
 protected:
  void SetUp() override {
    ItemFilesTest::SetUp();
    // The private desktop and the item path cache belong to the whole process, not to one test, so
    // what an earlier test left in them is cleared here.
    std::error_code ignored;
    fs::remove_all(g_desktop.trash(), ignored);
    fs::remove(g_desktop.opened(), ignored);
    gallery::item_path_cache_clear();
    // Stands in for the clean-up of temporary items and notes the ids in the order they are
    // reported.
    state_.forget_temp_item = [this](const std::string& id) { forgotten_.push_back(id); };
  }

  bool catalogued(const std::string& id) { return catalog::lookup_item_path(db(), id).has_value(); }
  // A catalogued file whose path the media scheme has cached.
  std::string add_cached(const std::string& name) {
    // Sets up the three things a move has to deal with: the file on disk, its catalog row and its
    // cached path.
    const std::string id = add_file(name, "text");
    gallery::item_path_cache_put(id, (dir_ / name).string());
    return id;
  }

  Paths forgotten_;
};

TEST_F(FileActionsTest, MovingOneFileTrashesItRestorablyAndForgetsItEverywhere) {
  // Names that must reach GIO as they are: typographic apostrophe, spaces, Japanese, a line break, quotes
  // and a leading dash.
  for (const std::string name :
       {"it\u2019s a photo.png", "写真 1.png", "line\nbreak \"q\" 'q'.png", "-rf.png"}) {
    SCOPED_TRACE(name);
    const std::string id = add_cached(name);
    const std::string path = (dir_ / name).string();
    // Lies in the same folder and its name ends in the name being moved, so a clean-up that
    // matched loosely would hit it too.
    const std::string bystander = add_cached("keep " + name);
    ASSERT_TRUE(move_path_to_trash(state_, path, desktop_trash()).ok());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(g_desktop.trash() / "files" / name));
    EXPECT_EQ(trashed_paths(), Paths{path});
    EXPECT_FALSE(catalogued(id));
    EXPECT_FALSE(gallery::item_path_cache_get(id));
    EXPECT_EQ(forgotten_.back(), id);
    // Nothing else was touched.
    EXPECT_TRUE(fs::exists(dir_ / ("keep " + name)));
    EXPECT_TRUE(catalogued(bystander));
    EXPECT_TRUE(gallery::item_path_cache_get(bystander));
    // Empties the trash for the next name; otherwise the exact comparison with one path would fail
    // from the second round on.
    fs::remove_all(g_desktop.trash());
  }
}

TEST_F(FileActionsTest, AVanishedPathIsStillCleanedUpAndSucceeds) {
  const std::string id = add_cached("gone.png");
  // Removed behind the catalog's back: the row and the cached path are still there when the move
  // is asked for.
  fs::remove(dir_ / "gone.png");
  RecordingMover recorder;
  ASSERT_TRUE(move_path_to_trash(state_, (dir_ / "gone.png").string(), recorder.mover()).ok());
  // No step at all, so a missing file is not handed to the mover; the clean-up runs without it.
  EXPECT_EQ(recorder.steps, Paths{});
  EXPECT_FALSE(catalogued(id));
  EXPECT_FALSE(gallery::item_path_cache_get(id));
  EXPECT_EQ(forgotten_, Paths{id});
}

TEST_F(FileActionsTest, AFailedMoveLeavesTheCatalogAndCachesAsTheyWere) {
  // The upper-case ending is deliberate: the invalidation expected below shows that archives are
  // recognised whatever the letter case.
  const std::string id = add_cached("book.ZIP");
  const std::string path = (dir_ / "book.ZIP").string();
  // Aggregate initialisation: no steps yet, and this path as the one whose move fails.
  RecordingMover recorder{{}, path};
  Status moved = move_path_to_trash(state_, path, recorder.mover());
  ASSERT_FALSE(moved.ok());
  // The mover's own error text is kept behind the prefix.
  EXPECT_EQ(moved.error(), "Failed to move to trash: no trash on that mount");
  // The archive's caches went before the move was tried, even though it then failed.
  EXPECT_EQ(recorder.steps, (Paths{"invalidate " + path, "move " + path}));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(catalogued(id));
  EXPECT_TRUE(gallery::item_path_cache_get(id));
  EXPECT_EQ(forgotten_, Paths{});
}

TEST_F(FileActionsTest, ATrashThatCannotBeMadeFailsWithoutDeletingTheFile) {
  const std::string id = add_file("kept.png", "x");
  fs::create_directories(g_desktop.trash().parent_path());
  // A plain file where the trash folder belongs means that no folders can be made beneath it, so
  // the real move has to fail. The temporary stream is closed at the end of the statement, before
  // the move starts.
  std::ofstream(g_desktop.trash()) << "not a folder";
  Status moved = move_path_to_trash(state_, (dir_ / "kept.png").string(), desktop_trash());
  // Taken away before the ASSERT, which could leave the test early.
  fs::remove(g_desktop.trash());
  ASSERT_FALSE(moved.ok());
  // Checks the prefix alone, because the rest of the message comes from the desktop library.
  EXPECT_EQ(moved.error().rfind("Failed to move to trash: ", 0), 0u) << moved.error();
  EXPECT_TRUE(fs::exists(dir_ / "kept.png"));
  EXPECT_TRUE(catalogued(id));
}

TEST_F(FileActionsTest, BatchMovesPathsAndTheCatalogPathsOfTheOtherIds) {
  const std::string a = add_cached("a.png");
  const std::string b = add_cached("b.zip");
  const std::string c = add_cached("c.png");
  const std::string a_path = (dir_ / "a.png").string();
  const std::string b_path = (dir_ / "b.zip").string();
  RecordingMover recorder;
  // a by path (with blanks around it, and once more as a duplicate), b by id, c left alone, one blank path.
  Result<std::uint64_t> removed =
      move_paths_to_trash(state_, {b, "temp-only"}, {"  " + a_path + "\n", "   ", a_path}, recorder.mover());
  ASSERT_TRUE(removed.ok()) << removed.error();
  // b by id (1) and a by path (counted once per path given: the duplicate finds nothing left).
  EXPECT_EQ(*removed, 2u);
  // The archive is invalidated before any move, though its own move comes last. The given path
  // goes first, then the path looked up for id b; the duplicate and the blank path cause no step,
  // and a.png, not being an archive, has no invalidation.
  EXPECT_EQ(recorder.steps, (Paths{"invalidate " + b_path, "move " + a_path, "move " + b_path}));
  EXPECT_EQ(trashed_paths(), (Paths{a_path, b_path}));
  EXPECT_FALSE(catalogued(a));
  EXPECT_FALSE(catalogued(b));
  EXPECT_TRUE(catalogued(c));
  EXPECT_FALSE(gallery::item_path_cache_get(a));
  EXPECT_FALSE(gallery::item_path_cache_get(b));
  EXPECT_TRUE(gallery::item_path_cache_get(c));
  // The given ids first, then the ids of the listed paths.
  EXPECT_EQ(forgotten_, (Paths{b, "temp-only", a, a, b}));
}

TEST_F(FileActionsTest, BatchStopsAtTheFirstFailureWithTheFilesMovedBeforeItCleanedUp) {
  const std::string a = add_cached("a.png");
  const std::string b = add_cached("b.png");
  const std::string c = add_cached("c.png");
  // The failing path is the middle one of three, so the test sees one file moved before it and one
  // that must not be tried after it.
  RecordingMover recorder{{}, (dir_ / "b.png").string()};
  Result<std::uint64_t> removed = move_paths_to_trash(
      state_, {}, {(dir_ / "a.png").string(), (dir_ / "b.png").string(), (dir_ / "c.png").string()},
      recorder.mover());
  ASSERT_FALSE(removed.ok());
  // The batch has a prefix of its own, "move files to trash", which differs from that of a single
  // move.
  EXPECT_EQ(removed.error(), "Failed to move files to trash: no trash on that mount");
  EXPECT_EQ(trashed_paths(), Paths{(dir_ / "a.png").string()});
  EXPECT_FALSE(catalogued(a));
  EXPECT_FALSE(gallery::item_path_cache_get(a));
  // b failed and c was not reached; both must keep their row and their cached path.
  for (const std::string& kept : {b, c}) {
    EXPECT_TRUE(catalogued(kept));
    EXPECT_TRUE(gallery::item_path_cache_get(kept));
  }
  EXPECT_TRUE(fs::exists(dir_ / "c.png"));
  // Unlike after a full batch, just the id of the file that did move is reported.
  EXPECT_EQ(forgotten_, Paths{a});
}

TEST_F(FileActionsTest, BatchPathsFromTheCatalogCountOnceIgnoringLetterCase) {
  const std::string a = add_file("x.png", "x");
  // A second row whose path differs from the first in letter case alone. It gets an id of its own
  // so that the two rows exist side by side.
  MediaItem upper = test::scan_record(dir_.path().string(), "X.PNG");
  upper.id = "upper-case-row";
  ASSERT_TRUE(catalog::bulk_upsert_items(db(), {upper}).ok());
  write_file("X.PNG", "x");
  RecordingMover recorder;
  // The catalog's paths of the ids are one path in the list, whichever comes first: one move, two rows.
  Result<std::uint64_t> removed = move_paths_to_trash(state_, {a, "upper-case-row"}, {}, recorder.mover());
  ASSERT_TRUE(removed.ok()) << removed.error();
  // The result counts catalog rows removed, not files moved: two rows here for the single step
  // checked below.
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(recorder.steps.size(), 1u);
  // Two empty lists are a valid request: the answer is 0 and the recorder gets no further step.
  EXPECT_TRUE(move_paths_to_trash(state_, {}, {}, recorder.mover()).value() == 0);
  EXPECT_EQ(recorder.steps.size(), 1u);
}

class FileActionCommandsTest : public FileActionsTest {
 protected:
  commands::Reply call(const std::string& name, const std::string& args) {
    return test::call_command(dispatcher_, name, args);
  }
  // Encodes a text as a JSON string with its quotes. Paths must go through it, since some names
  // here hold quotes and line breaks that would break the arguments.
  static std::string quoted(const std::string& text) {
    std::string out;
    json::append_string(out, text);
    return out;
  }

  // The table comes before the dispatcher built from it; state_ belongs to a base class and so
  // exists before both.
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(FileActionCommandsTest, IdCommandsNameAnIdThatIsGoneAndTouchNothing) {
  const std::string kept = add_file("kept.png", "x");
  for (const char* name : {"open_item_with_default_app", "show_item_in_explorer", "copy_item_to_clipboard",
                           "delete_item_to_trash"}) {
    commands::Reply reply = call(name, R"({"id":"gone"})");
    EXPECT_TRUE(reply.is_error()) << name;
    EXPECT_EQ(reply.body(), "Item is no longer registered: gone") << name;
  }
  // The good id comes first on purpose: the whole batch is refused for the id that is gone, before
  // the good one is moved.
  commands::Reply batch = call("batch_delete_items_to_trash", "{\"ids\":[" + quoted(kept) + ",\"gone\"]}");
  EXPECT_EQ(batch.body(), "Item is no longer registered: gone");
  EXPECT_TRUE(fs::exists(dir_ / "kept.png"));
  EXPECT_TRUE(catalogued(kept));
  // The set-up removed the trash, so a files folder would mean that some move was at least begun.
  EXPECT_FALSE(fs::exists(g_desktop.trash() / "files"));
}

TEST_F(FileActionCommandsTest, TrashCommandsAnswerTheirCounts) {
  const std::string a = add_file("a.png", "x");
  const std::string b = add_file("b.png", "x");
  // The same id twice counts once.
  EXPECT_EQ(call("batch_delete_items_to_trash", "{\"ids\":[" + quoted(a) + "," + quoted(a) + "]}").body(),
            "1");
  EXPECT_EQ(call("batch_delete_to_trash", "{}").body(), "0");
  const std::string loose = write_file("loose.png", "x");
  // Both files are moved, but loose.png has no catalog row, so the answer counts b.png alone.
  EXPECT_EQ(call("batch_delete_to_trash",
                 "{\"paths\":[" + quoted(loose) + "," + quoted((dir_ / "b.png").string()) + "]}")
                .body(),
            "1");
  // Holds a.png from the first call as well, since the trash is not emptied between calls.
  EXPECT_EQ(trashed_paths(), (Paths{(dir_ / "a.png").string(), (dir_ / "b.png").string(), loose}));
  EXPECT_FALSE(catalogued(b));
  // A path that was never there answers like a successful move, in keeping with the clean-up of
  // vanished files.
  EXPECT_EQ(call("delete_to_trash", "{\"path\":" + quoted((dir_ / "never.png").string()) + "}").body(),
            "null");
}

TEST_F(FileActionCommandsTest, OpenHandsTheFileToItsDefaultProgramAsItIsNamed) {
  // The .txt ending and plain content matter: the recorder is the default for plain text, so
  // another type would not reach it.
  const std::string odd = write_file("-x \"q\" it\u2019s\n写真.txt", "plain text");
  const std::string id = add_file("note.txt", "plain text");
  EXPECT_EQ(call("open_file_with_default_app", "{\"path\":" + quoted(odd) + "}").body(), "null");
  EXPECT_EQ(call("open_item_with_default_app", "{\"id\":" + quoted(id) + "}").body(), "null");
  // The two launches run independently of each other, so their order in the record is not fixed
  // and both lists are sorted before comparing.
  Paths got = g_desktop.arguments(2);
  std::sort(got.begin(), got.end());
  Paths expected{odd, (dir_ / "note.txt").string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(FileActionCommandsTest, RevealWithoutAFileManagerOpensTheFolder) {
  const std::string id = add_file("shown.txt", "x");
  EXPECT_EQ(call("show_item_in_explorer", "{\"id\":" + quoted(id) + "}").body(), "null");
  // The recorder gets the folder and not the file, which shows that the fallback opened the
  // containing folder.
  EXPECT_EQ(g_desktop.arguments(1), Paths{dir_.path().string()});
}

// A file manager on a private session bus that notes the URIs it is asked to show.
class FakeFileManager {
 public:
  FakeFileManager() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    // Starting the test bus also sets the session bus address in the environment, which is how the
    // code under test finds this bus.
    g_test_dbus_up(bus_);
    // A context and thread of its own let the fake answer while the test thread is blocked inside
    // the command; served from the test thread, a waiting call would get no reply.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // GDBus delivers method calls to the context that is the thread's default when the object is
      // registered, so this must come before the registration.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      // A separate connection, not the process-wide shared one, so the fake and the code under
      // test meet over the bus like two programs. The message bus flag is needed because a
      // connection made from an address does not otherwise register itself with the bus.
      GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
          g_test_dbus_get_bus_address(bus_),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
          nullptr);
      // The handler is a C function pointer, so the lambda captures nothing and gets the manager
      // through the user data given at registration.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer self) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The iterator is allocated and must be freed below; `&s` merely borrows the text from
            // the parameters, so each URI is copied into shown_ while they are alive.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            auto* manager = static_cast<FakeFileManager*>(self);
            const gchar* uri = nullptr;
            std::lock_guard<std::mutex> lock(manager->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.emplace_back(uri);
            g_variant_iter_free(uris);
            // Answered after the URIs are noted, so a caller that waited for the reply finds them
            // in shown() at once.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // Registered before the name is requested: whoever finds the name on the bus also finds the
      // object behind it.
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      {
        // Set under the lock the constructor waits with, so the wake-up cannot slip between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = true;
      }
      ready_cv_.notify_all();
      // Runs until the destructor quits the loop. A call that arrives just before this line waits
      // in the context and is handled once the loop runs.
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    // The constructor returns after the name has been requested; a reveal sent earlier could miss
    // the file manager and open the folder instead. The condition guards against waking up without
    // cause.
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    // The quit goes through the loop's context because the loop belongs to the other thread;
    // G_SOURCE_REMOVE makes it a one-time call.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // Joining comes first: the thread still uses the loop, the context and the bus while it closes
    // its connection, so they are released after it has ended.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  // Returns a copy made under the lock, because the bus thread may add to the list at any time.
  Paths shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 private:
  GTestDBus* bus_;
  GMainContext* context_;
  GMainLoop* loop_;
  // Started in the constructor's body and not in the initialiser list, so that the mutex, the
  // condition variable and the flag declared after it exist before the thread uses them.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  Paths shown_;
};

TEST_F(FileActionCommandsTest, RevealAsksTheFileManagerToShowTheFile) {
  // Must exist before the command runs, because the private desktop has no session bus of its own.
  FakeFileManager manager;
  // The space, `#`, `?` and apostrophe have special or non-ASCII forms in a URI: an unescaped `#`
  // or `?` would cut the name short.
  const std::string path = write_file("it\u2019s #1 ?.png", "x");
  EXPECT_EQ(call("show_in_explorer", "{\"path\":" + quoted(path) + "}").body(), "null");
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  // The expected URI is built by GIO from the same path, so the comparison covers the escaping
  // too.
  EXPECT_EQ(manager.shown(), Paths{uri});
  g_free(uri);
  g_object_unref(file);
  // The folder was not opened instead.
  EXPECT_FALSE(fs::exists(g_desktop.opened()));
}

// A desktop whose clipboard and drags note their files and answer at once with `outcome`; one that drops
// the answer of a drag unanswered stands for a main thread that never replies.
class NotingDesktop final : public platform::DesktopServices {
 public:
  platform::DesktopWindow* main_window() override { return nullptr; }
  void show_file_dialog(platform::FileDialog, platform::FileDialogDone done) override { done({}); }
  std::optional<std::string> download_dir() override { return std::nullopt; }
  void copy_files_to_clipboard(Paths paths, platform::DesktopActionDone done) override {
    // Appends across calls, so a later comparison sees the files of all earlier calls as well.
    copied.insert(copied.end(), paths.begin(), paths.end());
    done(outcome);
  }
  void drag_files_out(Paths paths, platform::DesktopActionDone done) override {
    dragged.insert(dragged.end(), paths.begin(), paths.end());
    // When the answer is dropped, `done` is destroyed uncalled on return, and the waiting command
    // has to notice that by itself.
    if (!drop_answer) done(outcome);
  }

  Status outcome;
  bool drop_answer = false;
  Paths copied;
  Paths dragged;
};

TEST_F(FileActionCommandsTest, ClipboardAndDragNeedTheDesktopAndAnswerWhenItIsDone) {
  const std::string a = add_file("a.png", "x");
  const std::string b = add_file("b.png", "x");
  // Holds a twice, to show further down that a repeated id is dragged once.
  const std::string drag = "{\"ids\":[" + quoted(a) + "," + quoted(b) + "," + quoted(a) + "]}";
  // Without a window: the paths are still checked first.
  EXPECT_EQ(call("copy_item_to_clipboard", "{\"id\":" + quoted(a) + "}").body(),
            "not available without the desktop window");
  EXPECT_EQ(call("start_item_drag", drag).body(), "not available without the desktop window");
  // With no desktop set, the unknown id is still what gets reported, so the ids are looked up
  // before the window is asked for.
  EXPECT_EQ(call("start_item_drag", R"({"ids":["gone"]})").body(), "Item is no longer registered: gone");

  NotingDesktop desktop;
  // The state merely points to this local object, so commands may use it until the test ends and
  // no longer.
  state_.desktop = &desktop;
  // Dragging nothing counts as done and is not an error.
  EXPECT_EQ(call("start_item_drag", R"({"ids":[]})").body(), "null");
  EXPECT_EQ(desktop.dragged, Paths{});
  EXPECT_EQ(call("copy_item_to_clipboard", "{\"id\":" + quoted(a) + "}").body(), "null");
  EXPECT_EQ(desktop.copied, Paths{(dir_ / "a.png").string()});
  EXPECT_EQ(call("start_item_drag", drag).body(), "null");
  // Compared before the next drag, since the list keeps growing. The order is that of the first
  // mention: a, then b.
  EXPECT_EQ(desktop.dragged, (Paths{(dir_ / "a.png").string(), (dir_ / "b.png").string()}));
  desktop.outcome = make_error("No such file or directory");
  // The desktop's error text becomes the command's answer unchanged, for a drag as for the copy
  // below.
  EXPECT_EQ(call("start_item_drag", drag).body(), "No such file or directory");
  EXPECT_EQ(call("copy_file_to_clipboard", R"({"path":"/x"})").body(), "No such file or directory");
  desktop.drop_answer = true;
  // An unanswered drag ends in an error and does not leave the command waiting for ever.
  EXPECT_EQ(call("start_item_drag", drag).body(), "channel closed");
}

}  // namespace
}  // namespace lorvane::actions

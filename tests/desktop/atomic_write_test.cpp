/*
 * Checks write_file_atomically, make_directories and the read_file helpers against real files
 * under a fresh temporary home. Each test sets up files, symbolic links, mode bits and directory
 * permissions, calls the function, then inspects contents, modes, inode, owner and the sorted
 * directory listing, so a leftover temporary file or a changed link shows up. Permission cases
 * hand the tree to another user with give_to_unprivileged_user, set the modes after that, and
 * collect each outcome as text from inside run_unprivileged before comparing it in the test body.
 * ScopedUmask pins the process umask for a test so expected modes are predictable.
 */
#include "files/atomic_write.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/run_unprivileged.h"
#include "files/make_directories.h"
#include "files/read_file.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// The names in `directory`, so a test can see that no temporary file stayed.
std::vector<std::string> names_in(const fs::path& directory) {
  // Names are sorted because directory_iterator yields entries in no fixed order, which lets tests
  // compare against a literal vector.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process umask on construction and restores the earlier mask on destruction; umask
// returns the previous mask, which old_ keeps. The mask is process-wide, so it applies to every
// file created while an instance lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Each test gets its own TempHome; dir() is its root and everything a test creates lives below it.
class AtomicWriteTest : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.path(); }
  testing::TempHome home_;
};

TEST_F(AtomicWriteTest, NewFileGetsDefaultModeLessUmask) {
  // Expected modes are 0666 & ~mask: 022 gives 0644, 077 gives 0600, and 0 leaves 0666.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    // A distinct name per mask makes each iteration create a new file; rewriting the previous one
    // would keep that file's mode instead of testing the umask.
    const fs::path file = dir() / ("new-" + std::to_string(mask));
    ASSERT_TRUE(write_file_atomically(file, "hello"));
    EXPECT_EQ(read_file(file), "hello");
    EXPECT_EQ(mode_of(file), 0666 & ~mask);
  }
}

TEST_F(AtomicWriteTest, ExistingFileKeepsItsModeAndLosesOldContent) {
  const fs::path file = dir() / "settings.json";
  // Ten thousand bytes, far longer than the replacement, so any tail of the old contents would
  // remain visible if the file were not fully replaced.
  write_file(file, std::string(10000, 'x'));
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(write_file_atomically(file, "short"));
  EXPECT_EQ(read_file(file), "short");
  EXPECT_EQ(mode_of(file), 0640u);
  // Only the target is left in the directory: no temporary sibling survives a successful write.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWriteTest, ExplicitModeIsForcedOnNewAndExistingFiles) {
  // With umask 0 the observed 0600 can only come from the explicit mode argument.
  ScopedUmask umask(0);
  const fs::path fresh = dir() / "fresh.toml";
  ASSERT_TRUE(write_file_atomically(fresh, "api_key = \"k\"\n", 0600));
  EXPECT_EQ(mode_of(fresh), 0600u);

  const fs::path existing = dir() / "config.toml";
  write_file(existing, "old");
  ::chmod(existing.c_str(), 0644);
  // Unlike a write without a mode, where an existing file keeps its mode, the explicit 0600
  // replaces the existing 0644.
  ASSERT_TRUE(write_file_atomically(existing, "api_key = \"k\"\n", 0600));
  EXPECT_EQ(mode_of(existing), 0600u);
  EXPECT_EQ(read_file(existing), "api_key = \"k\"\n");
}

TEST_F(AtomicWriteTest, SymbolicLinksAreFollowedToTheirTarget) {
  fs::create_directories(dir() / "real");
  const fs::path target = dir() / "real" / "settings.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0604);
  // settings.json -> middle -> real/settings.json, both links relative.
  fs::create_symlink("real/settings.json", dir() / "middle");
  // A chain of two relative links; each relative target is resolved against the directory holding
  // the link.
  fs::create_symlink("middle", dir() / "settings.json");

  ASSERT_TRUE(write_file_atomically(dir() / "settings.json", "new"));
  // Both links are still links afterwards: the write lands on the final target instead of
  // replacing the name passed in.
  EXPECT_TRUE(fs::is_symlink(dir() / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir() / "middle"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0604u);
  // The listing of real/, the target's directory, shows no temporary file there either.
  EXPECT_EQ(names_in(dir() / "real"), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWriteTest, DanglingLinkCreatesItsTarget) {
  // The link's absolute target does not exist yet; the write is expected to create elsewhere.json
  // and leave settings.json a link to it.
  fs::create_symlink(dir() / "elsewhere.json", dir() / "settings.json");
  ASSERT_TRUE(write_file_atomically(dir() / "settings.json", "{}"));
  EXPECT_TRUE(fs::is_symlink(dir() / "settings.json"));
  EXPECT_EQ(read_file(dir() / "elsewhere.json"), "{}");
}

TEST_F(AtomicWriteTest, FailuresLeaveTargetAndDirectoryAsTheyWere) {
  // Two links that point at each other, so resolving either one fails with too many levels of
  // links.
  fs::create_symlink("loop-b", dir() / "loop-a");
  fs::create_symlink("loop-a", dir() / "loop-b");
  fs::create_directories(dir() / "is-a-directory");
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir() / "loop-a", "Too many levels of symbolic links (os error 40)"},
      {dir() / "is-a-directory", "Is a directory (os error 21)"},
      {dir() / "missing" / "file", "No such file or directory (os error 2)"},
  };
  // Each failure must carry only the OS error text with its errno number, and no chain of context
  // messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = write_file_atomically(c.path, "data");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.error);
    EXPECT_TRUE(written.error().causes().empty());
  }
  // After all three failures the home holds only what the test made: no temporary file, and
  // nothing placed inside the directory that stood at the target.
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"is-a-directory", "loop-a", "loop-b"}));
  EXPECT_TRUE(fs::is_empty(dir() / "is-a-directory"));
}

TEST_F(AtomicWriteTest, PermissionsOfDirectoryAndFileAreRespected) {
  const fs::path locked = dir() / "locked";
  fs::create_directories(locked);
  write_file(locked / "settings.json", "keep me");
  write_file(locked / "readonly.json", "keep me");
  const fs::path open = dir() / "open";
  fs::create_directories(open);
  write_file(open / "readonly.json", "keep me too");
  // The tree is handed over first and the chmods come after it, so these modes are the ones that
  // govern the unprivileged writes.
  testing::give_to_unprivileged_user(dir());
  ::chmod((locked / "readonly.json").c_str(), 0444);
  ::chmod(locked.c_str(), 0555);
  ::chmod((open / "readonly.json").c_str(), 0444);

  // Outcomes are gathered as one line per path, in order, inside the lambda and compared after it
  // returns.
  const std::string result = testing::run_unprivileged([&] {
    std::string out;
    for (const fs::path& path :
         {locked / "settings.json", locked / "readonly.json", locked / "new.json", open / "readonly.json"}) {
      auto written = write_file_atomically(path, "replaced");
      out += written ? std::string("written") : written.error().message();
      out += "\n";
    }
    return out;
  });
  // A writable file in a read-only directory is written in place.
  EXPECT_EQ(result,
            "written\n"
            "Permission denied (os error 13)\n"
            "Permission denied (os error 13)\n"
            "Permission denied (os error 13)\n");
  // Only the writable file in the locked directory changed; the 0444 file in the writable
  // directory was refused even though that directory would allow creating and renaming a file
  // beside it.
  EXPECT_EQ(read_file(locked / "settings.json"), "replaced");
  EXPECT_EQ(read_file(locked / "readonly.json"), "keep me");
  EXPECT_EQ(read_file(open / "readonly.json"), "keep me too");
  // Neither directory holds a temporary file, and new.json was never created.
  EXPECT_EQ(names_in(locked), (std::vector<std::string>{"readonly.json", "settings.json"}));
  EXPECT_EQ(names_in(open), std::vector<std::string>{"readonly.json"});
}

TEST_F(AtomicWriteTest, WritableFileInReadOnlyDirectoryKeepsModeAndOwner) {
  const fs::path locked = dir() / "locked";
  const fs::path links = dir() / "links";
  fs::create_directories(locked);
  fs::create_directories(links);
  // The old contents are longer than any new ones, so a write in place that did not cut the file
  // would leave a trailing remainder.
  write_file(locked / "settings.json", "old contents, longer than the new ones");
  write_file(locked / "config.toml", "api_key = \"old\"\n");
  // A relative link from links/ into the locked directory, so a write through it also has to
  // happen in place.
  fs::create_symlink("../locked/settings.json", links / "settings.json");
  testing::give_to_unprivileged_user(dir());
  ::chmod((locked / "settings.json").c_str(), 0640);
  ::chmod((locked / "config.toml").c_str(), 0644);
  ::chmod(locked.c_str(), 0555);
  // The inode, owner and group captured here show afterwards that the same file was rewritten
  // rather than replaced by a new one.
  struct stat before;
  ASSERT_EQ(::stat((locked / "settings.json").c_str(), &before), 0);

  const std::string result = testing::run_unprivileged([&] {
    std::string out;
    const struct {
      fs::path path;
      std::string contents;
      std::optional<mode_t> mode;
    } writes[] = {
        {locked / "settings.json", "{}", std::nullopt},
        {links / "settings.json", "{\"a\": 1}", std::nullopt},
        {locked / "config.toml", "api_key = \"new\"\n", mode_t{0600}},
    };
    // Writes run in order, so the second write, through the link, overwrites the first and
    // settings.json ends up with its contents.
    for (const auto& w : writes) {
      auto written = write_file_atomically(w.path, w.contents, w.mode);
      out += written ? std::string("written") : written.error().message();
      out += "\n";
    }
    return out;
  });
  EXPECT_EQ(result, "written\nwritten\nwritten\n");
  EXPECT_EQ(read_file(locked / "settings.json"), "{\"a\": 1}");
  EXPECT_EQ(read_file(locked / "config.toml"), "api_key = \"new\"\n");
  EXPECT_EQ(mode_of(locked / "settings.json"), 0640u);
  // The explicit 0600 is applied to the existing file even though its directory is read-only.
  EXPECT_EQ(mode_of(locked / "config.toml"), 0600u);
  struct stat after;
  ASSERT_EQ(::stat((locked / "settings.json").c_str(), &after), 0);
  // The same inode, uid and gid: the file was written in place, not renamed over.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_TRUE(fs::is_symlink(links / "settings.json"));
  EXPECT_EQ(names_in(locked), (std::vector<std::string>{"config.toml", "settings.json"}));
  EXPECT_EQ(names_in(links), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWriteTest, MakeDirectoriesFailsWithTheErrorOfTheFailingStep) {
  write_file(dir() / "file", "x");
  fs::create_directories(dir() / "existing");
  fs::create_symlink("existing", dir() / "link-to-directory");
  fs::create_symlink("nowhere", dir() / "dangling");
  const struct {
    fs::path path;
    std::string error;  // empty: succeeds
  } cases[] = {
      {dir() / "existing", ""},
      {dir() / "link-to-directory", ""},
      {dir() / "existing" / "child", ""},
      {dir() / "new" / "deeper" / "deepest", ""},
      {dir() / "trailing" / "slash" / "", ""},
      {dir() / "file", "File exists (os error 17)"},
      {dir() / "dangling", "File exists (os error 17)"},
      {dir() / "file" / "below", "Not a directory (os error 20)"},
      {dir() / "new" / "file" / "..", ""},
  };
  // With umask 027 newly made directories are expected at 0777 & ~027 = 0750, checked below.
  ScopedUmask mask(027);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto made = make_directories(c.path);
    // An empty expected string means success, so one comparison covers both outcomes.
    EXPECT_EQ(made ? std::string() : made.error().message(), c.error);
    if (!made) {
      EXPECT_TRUE(made.error().causes().empty());
      continue;
    }
    // On success the path must be a directory, which also covers the existing directory and the
    // link to one, where nothing is created.
    EXPECT_TRUE(fs::is_directory(c.path));
  }
  // The failing cases left the regular file and the dangling link as they were.
  EXPECT_EQ(read_file(dir() / "file"), "x");
  EXPECT_TRUE(fs::is_symlink(dir() / "dangling"));
  // The intermediate level new is checked as well as the deepest one, so every created level gets
  // the same mode.
  EXPECT_EQ(mode_of(dir() / "new"), 0750u);
  EXPECT_EQ(mode_of(dir() / "new" / "deeper" / "deepest"), 0750u);

  const fs::path locked = dir() / "locked";
  fs::create_directories(locked);
  testing::give_to_unprivileged_user(dir());
  ::chmod(locked.c_str(), 0555);
  // In a 0555 directory the first missing level cannot be created, so nothing at all is left
  // behind in locked.
  const std::string result = testing::run_unprivileged([&] {
    auto made = make_directories(locked / "a" / "b");
    return made ? std::string("made") : made.error().message();
  });
  EXPECT_EQ(result, "Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(locked));
}

// read_file_bytes returns the raw bytes, while read_file_text also rejects content that is not
// valid UTF-8; that rejection has a message of its own with no os error number.
TEST_F(AtomicWriteTest, ReadFileReportsDirectoriesAndInvalidUtf8) {
  fs::create_directories(dir() / "d");
  write_file(dir() / "latin1", "caf\xe9");
  EXPECT_EQ(read_file_bytes(dir() / "d").error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_text(dir() / "missing").error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file_bytes(dir() / "latin1").value(), "caf\xe9");
  EXPECT_EQ(read_file_text(dir() / "latin1").error().message(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace sarvel

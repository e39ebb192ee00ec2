// Tests of the file change job: its preconditions, the stability checks over two stamps, the attempts of a
// record that is not good enough, the temporary-folder sessions, and build_item_with_metadata.
#include "analysis/file_change_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/job_execution.h"
#include "analysis/support/watcher_jobs_fixture.h"
#include "common/path_keys.h"
#include "folders/file_stamp.h"
#include "folders/temp_folders.h"
#include "support/media_fixtures.h"

namespace lorvane::test {
namespace {

using folders::TempSession;

using analysis::FileChanged;
using folders::ChangedMessage;
using folders::RetryMessage;

// What became of a path run through the job until it ended, each Retry re-submitted at once.
struct Outcome {
  int stability_retries = 0;  // Retry messages that counted a stability check
  int backoff_retries = 0;    // Retry messages that counted a failed attempt
  // Stays empty when the last run ended silently or with an error, so a test can tell "nothing
  // sent" from "sent".
  std::optional<ChangedMessage> changed;
  // Overwritten by each run, so it holds the status of the last one.
  Status final_status;
};

// Adds a driver that feeds a retry straight back into the job, without waiting for any delay, so a
// whole series of attempts runs inside one test.
class FileChangeJobTest : public WatcherJobTest {
 protected:
  // Runs the job and every retry it asks for; `between` runs before each re-submission.
  Outcome run_to_end(FileChanged job, const std::function<void()>& between = {}) {
    Outcome outcome;
    // The longest series these tests expect is 52 runs: 4 attempts of 12 stability retries, 3
    // backoff retries and the run that gives up. The bound leaves room above that and stops a job
    // that would ask for retries forever.
    for (int runs = 0; runs < 200; ++runs) {
      outcome.final_status = analysis::run_file_changed(job);
      // This must hold just the messages of the run above, since the size check below allows one
      // per run.
      std::vector<folders::WatcherMessage> sent = messages();
      // A run without a message ends the job, either because there is nothing to report or because
      // it failed; final_status tells which.
      if (sent.empty()) return outcome;
      EXPECT_EQ(sent.size(), 1u);
      if (auto* changed = std::get_if<ChangedMessage>(&sent.front())) {
        outcome.changed = std::move(*changed);
        return outcome;
      }
      // Throws for any other kind of message, so a job that ends in a RemovedMessage cannot be
      // driven through this helper; the link test runs its jobs directly for that reason.
      const RetryMessage& retry = std::get<RetryMessage>(sent.front());
      // A backoff retry raises the attempt number and a stability retry leaves it as it was. The
      // comparison needs the job of this run, so it has to come before the job is replaced below.
      if (retry.attempt > job.attempt) {
        ++outcome.backoff_retries;
        // A new attempt starts with no checks and no stamp, so its first look can never count as
        // stable and costs another stability retry.
        EXPECT_EQ(retry.state.stability_checks, 0);
        EXPECT_EQ(retry.state.stamp, std::nullopt);
      } else {
        ++outcome.stability_retries;
      }
      // Runs after the retry has captured its stamp and before the next look, so a change made
      // here is one the next run compares against that stamp.
      if (between) between();
      job = job_from_retry(retry);
    }
    ADD_FAILURE() << "the job never ended";
    return outcome;
  }
};

TEST_F(FileChangeJobTest, AFileWrittenOnceIsSentAfterTwoEqualStamps) {
  watch_media();
  const std::filesystem::path png = dir_.write("media/a.png", sd_webui_png(512, 768));

  ASSERT_TRUE(analysis::run_file_changed(file_job(png, true, false)));
  std::vector<folders::WatcherMessage> first = messages();
  ASSERT_EQ(first.size(), 1u);
  const RetryMessage& retry = std::get<RetryMessage>(first.front());
  EXPECT_EQ(retry.path, png.string());
  EXPECT_EQ(retry.state.label, "os:Create(Any)");
  // The first look has no earlier stamp to compare with, so it counts one check, hands on what it
  // read and leaves the attempt number at 0.
  EXPECT_EQ(retry.state.stability_checks, 1);
  EXPECT_EQ(retry.state.stamp, folders::read_file_stamp(png.string()));
  EXPECT_EQ(retry.attempt, 0);
  EXPECT_TRUE(retry.in_persistent);

  // Nothing touched the file in between, so the stamp read now equals the one carried by the retry
  // and the record is built and sent.
  ASSERT_TRUE(analysis::run_file_changed(job_from_retry(retry)));
  std::vector<folders::WatcherMessage> second = messages();
  ASSERT_EQ(second.size(), 1u);
  const ChangedMessage& changed = std::get<ChangedMessage>(second.front());
  EXPECT_TRUE(changed.in_persistent);
  EXPECT_EQ(changed.temp_session, std::nullopt);
  EXPECT_EQ(changed.item.id, item_id_for_path(png.string()));
  EXPECT_EQ(changed.item.has_metadata, kMetadataStored);
  ASSERT_TRUE(changed.item.metadata);
  EXPECT_EQ(changed.item.metadata->positive_prompt, "a lighthouse at dusk");
  EXPECT_EQ(changed.item.width, 512u);
  EXPECT_EQ(changed.item.height, 768u);
}

TEST_F(FileChangeJobTest, AWriteBetweenTwoLooksStartsTheComparisonAgain) {
  watch_media();
  const std::filesystem::path png = dir_.write("media/a.png", sd_webui_png(8, 8));
  // Setting the write time by hand makes the difference between the two stamps certain, instead of
  // depending on how fast the test runs.
  set_mtime(png, 1'700'000'000, 100);
  ASSERT_TRUE(analysis::run_file_changed(file_job(png, true, false)));
  RetryMessage retry = std::get<RetryMessage>(messages().at(0));

  // The same size and second, a later sub-second write time: still changing.
  set_mtime(png, 1'700'000'000, 200);
  ASSERT_TRUE(analysis::run_file_changed(job_from_retry(retry)));
  retry = std::get<RetryMessage>(messages().at(0));
  // The count goes on from 1 to 2 while the stamp is replaced by the newer one. The third look
  // therefore compares with the latest state and finds it equal.
  EXPECT_EQ(retry.state.stability_checks, 2);
  EXPECT_EQ(retry.state.stamp, folders::read_file_stamp(png.string()));

  ASSERT_TRUE(analysis::run_file_changed(job_from_retry(retry)));
  EXPECT_TRUE(std::holds_alternative<ChangedMessage>(messages().at(0)));
}

TEST_F(FileChangeJobTest, AFileThatKeepsChangingGivesUpAfterTwelveChecks) {
  watch_media();
  const std::filesystem::path png = dir_.write("media/growing.png", sd_webui_png(8, 8));
  std::string bytes = test::read_file(png);
  Outcome outcome = run_to_end(file_job(png, true, false), [&] {
    // One more byte before every look changes the size, so the stamps differ even if two writes
    // get the same time.
    bytes.push_back('x');
    write_file(png, bytes);
  });
  // Each of the four attempts takes twelve stability checks; the last one ends with the limit.
  EXPECT_EQ(outcome.stability_retries, 4 * 12);
  // Four attempts have three backoffs between them. With the 48 stability retries that makes 51
  // retries, and the 52nd run returns the error instead of asking again.
  EXPECT_EQ(outcome.backoff_retries, 3);
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(outcome.final_status.error(), "Watcher retry limit reached: " + png.string());
}

TEST_F(FileChangeJobTest, RecordsThatAreNotGoodEnoughAreRetriedThreeTimes) {
  watch_media();
  struct Case {
    std::string name;
    std::string bytes;
    int stability_retries;
    int backoff_retries;
    bool sent;
    std::optional<std::uint32_t> width;
    // Not compared when sent is false, so the value in such a row has no meaning.
    std::uint8_t level;
  };
  // A good file needs one stability retry: one look stores the stamp, the next finds it equal. The
  // truncated picture takes two runs per attempt, the second finding a stable file but a poor
  // record. Three attempts end in a backoff and the fourth sends what it has, which gives 4
  // stability and 3 backoff retries over 8 runs.
  const std::vector<Case> cases = {
      {"sized.png", sd_webui_png(64, 32), 1, 0, true, 64, kMetadataStored},
      // A picture whose size cannot be read is sent without one on the last attempt.
      {"truncated.png", truncated_png(), 4, 3, true, std::nullopt, kParsedWithoutMetadata},
      {"clip.mp4", small_mp4(320, 240), 1, 0, true, 320, kParsedWithoutMetadata},
      {"notes.txt", "plain words", 1, 0, true, std::nullopt, kParsedWithoutMetadata},
      // An empty file never counts as stable.
      {"empty.png", "", 4 * 12, 3, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir_.write("media/" + c.name, c.bytes);
    Outcome outcome = run_to_end(file_job(path, true, false));
    EXPECT_EQ(outcome.stability_retries, c.stability_retries);
    EXPECT_EQ(outcome.backoff_retries, c.backoff_retries);
    // Has to stop the test on a mismatch, because the checks below dereference the message.
    ASSERT_EQ(outcome.changed.has_value(), c.sent);
    if (!c.sent) {
      EXPECT_EQ(outcome.final_status.error(), "Watcher retry limit reached: " + path.string());
      continue;
    }
    EXPECT_TRUE(outcome.final_status);
    EXPECT_EQ(outcome.changed->item.width, c.width);
    EXPECT_EQ(outcome.changed->item.has_metadata, c.level);
  }
}

TEST_F(FileChangeJobTest, JobsForPathsThatNoLongerQualifySendNothing) {
  watch_media();
  // The name has a picture's extension, so the extension alone cannot be what turns this path
  // away.
  std::filesystem::create_directory(media_ / "folder.png");
  const std::filesystem::path target = dir_.write("media/target.png", sd_webui_png(8, 8));
  ASSERT_EQ(symlink(target.c_str(), (media_ / "link.png").c_str()), 0);
  dir_.write("media/data.bin", "bytes");
  std::filesystem::create_directory(dir_ / "elsewhere");
  const std::filesystem::path outside = dir_.write("elsewhere/a.png", sd_webui_png(8, 8));
  struct Case {
    std::filesystem::path path;
    // These flags are what the job is told, not what holds now: the last two cases claim a kind of
    // folder that does not cover the path, and the job has to find that out itself.
    bool in_persistent;
    bool in_temporary;
  };
  const std::vector<Case> cases = {
      {media_ / "folder.png", true, false},   // became a directory
      {media_ / "data.bin", true, false},     // no catalogued extension
      {media_ / "missing.png", true, false},  // gone
      {outside, true, false},                 // its folder is not watched (any more)
      {target, false, true},                  // seen in a temporary folder that is now persistent only
  };
  for (const Case& c : cases) {
    // A path that no longer qualifies is not a failure: the status stays good, unlike the error at
    // the retry limit.
    EXPECT_TRUE(analysis::run_file_changed(file_job(c.path, c.in_persistent, c.in_temporary))) << c.path;
    EXPECT_TRUE(messages().empty()) << c.path;
  }
}

// A catalogued file swapped for a link leaves the catalog: the link's target, outside every watched folder
// here, is never what the item shows.
// A path whose name is not UTF-8 is sent under no text, its lossy one included, and asks for no retry.
TEST_F(FileChangeJobTest, APathThatIsNotUsableIsNeverSent) {
  watch_media();
  // In UTF-8 the byte E9 opens a three-byte sequence, and the dot after it cannot continue one, so
  // the name is invalid.
  const std::filesystem::path file = dir_.write("media/caf\xE9.png", "bytes");
  const Outcome outcome = run_to_end(file_job(file, true, false));
  EXPECT_TRUE(outcome.final_status) << outcome.final_status.error();
  // A sum of zero means the job ended on its first run.
  EXPECT_EQ(outcome.stability_retries + outcome.backoff_retries, 0);
  EXPECT_FALSE(outcome.changed);
}

TEST_F(FileChangeJobTest, AFileReplacedByALinkIsReportedRemoved) {
  watch_media();
  std::filesystem::create_directory(dir_ / "elsewhere");
  const std::filesystem::path outside = dir_.write("elsewhere/a.png", sd_webui_png(8, 8));
  const std::filesystem::path swapped = media_ / "a.png";
  ASSERT_EQ(symlink(outside.c_str(), swapped.c_str()), 0);
  // The second link points at nothing, which shows that the report does not depend on the target
  // being there.
  const std::filesystem::path dangling = media_ / "dangling.png";
  ASSERT_EQ(symlink((dir_ / "nothing.png").c_str(), dangling.c_str()), 0);
  for (const std::filesystem::path& link : {swapped, dangling}) {
    ASSERT_TRUE(analysis::run_file_changed(file_job(link, true, false))) << link;
    std::vector<folders::WatcherMessage> sent = messages();
    ASSERT_EQ(sent.size(), 1u) << link;
    const auto* removed = std::get_if<folders::RemovedMessage>(&sent.front());
    ASSERT_NE(removed, nullptr) << link;
    // The message names the link itself, the path the catalog knows, and not the target.
    EXPECT_EQ(removed->path, link.string());
    EXPECT_TRUE(removed->in_persistent);
  }
}

TEST_F(FileChangeJobTest, ARetryForAReopenedPreviewSendsNothing) {
  const std::filesystem::path preview = dir_ / "preview";
  std::filesystem::create_directory(preview);
  const std::uint64_t generation = open_temporary(preview);
  const std::filesystem::path png = dir_.write("preview/a.png", sd_webui_png(8, 8));

  ASSERT_TRUE(analysis::run_file_changed(file_job(png, false, true)));
  const RetryMessage retry = std::get<RetryMessage>(messages().at(0));
  // A session is the normalized folder key together with the generation returned when the folder
  // was opened.
  ASSERT_EQ(retry.state.temp_session, (TempSession{normalize_path_key(preview.string()), generation}));

  // The preview is closed and opened again: a new session.
  folders::temp_folder_registry().end_temp_folder_session(preview.string());
  // The same folder gives the same key again, so the generation is all that separates the old
  // retry from the new session.
  folders::temp_folder_registry().begin_temp_folder_session(preview.string());
  EXPECT_TRUE(analysis::run_file_changed(job_from_retry(retry)));
  EXPECT_TRUE(messages().empty());
}

TEST_F(FileChangeJobTest, ATemporaryFileIsSentWithItsSessionAndItsStampIsRecorded) {
  const std::filesystem::path preview = dir_ / "preview";
  std::filesystem::create_directory(preview);
  const std::uint64_t generation = open_temporary(preview);
  const std::filesystem::path png = dir_.write("preview/a.png", sd_webui_png(8, 8));
  // Read before the job runs, so the later check compares the recorded stamp with the file as it
  // was first written.
  const std::optional<folders::FileStamp> stamp = folders::read_file_stamp(png.string());
  folders::TempFolderRegistry& registry = folders::temp_folder_registry();
  // Shows that nothing is recorded yet; the true result after the run must then come from the job.
  ASSERT_FALSE(registry.temp_item_unchanged(png.string(), stamp));

  Outcome outcome = run_to_end(file_job(png, false, true, "directory_discovery"));
  ASSERT_TRUE(outcome.changed);
  EXPECT_FALSE(outcome.changed->in_persistent);
  EXPECT_EQ(outcome.changed->temp_session, (TempSession{normalize_path_key(preview.string()), generation}));
  EXPECT_TRUE(registry.temp_item_unchanged(png.string(), stamp));

  // Found again by a directory walk while unchanged: passed over at once. A change the system reported
  // is looked at all the same.
  EXPECT_TRUE(analysis::run_file_changed(file_job(png, false, true, "directory_discovery")));
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(analysis::run_file_changed(file_job(png, false, true, "os:Modify(Any)")));
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(FileChangeJobTest, AFileInBothKindsOfFolderIsSentForBoth) {
  watch_media();
  // The watched folder is opened as a temporary one too, so both flags given to the job hold.
  open_temporary(media_);
  const std::filesystem::path png = dir_.write("media/a.png", sd_webui_png(8, 8));
  // One message serves both kinds of folder; the driver would report a failure if a run sent two.
  Outcome outcome = run_to_end(file_job(png, true, true));
  ASSERT_TRUE(outcome.changed);
  EXPECT_TRUE(outcome.changed->in_persistent);
  EXPECT_TRUE(outcome.changed->temp_session);
  EXPECT_TRUE(folders::temp_folder_registry().temp_item_unchanged(png.string(),
                                                                  folders::read_file_stamp(png.string())));
}

TEST_F(FileChangeJobTest, AClosedRecoveryChannelEndsTheJobWithItsText) {
  watch_media();
  const std::filesystem::path png = dir_.write("media/a.png", sd_webui_png(8, 8));
  // Without a receiver the send fails. The first look at a new file already has to send a retry,
  // so a single run is enough to meet the closed channel.
  recovery_receiver_.reset();
  EXPECT_EQ(analysis::run_file_changed(file_job(png, true, false)).error(), "sending on a closed channel");
}

TEST_F(FileChangeJobTest, TheWorkerRunsTheWatcherJobsItIsGiven) {
  watch_media();
  const std::filesystem::path png = dir_.write("media/a.png", sd_webui_png(8, 8));
  ASSERT_TRUE(analysis::run_worker_job(file_job(png, true, false)));
  EXPECT_TRUE(std::holds_alternative<RetryMessage>(messages().at(0)));
  // A directory job reports what it finds as an event with paths, not as a watcher message, hence
  // the different queue read below.
  ASSERT_TRUE(analysis::run_worker_job(directory_job(media_)));
  EXPECT_EQ(events().at(0).paths, std::vector<std::filesystem::path>{png});
}

TEST_F(FileChangeJobTest, BuiltRecordsDescribeTheFileAsItIsNow) {
  const std::filesystem::path png = dir_.write("media/Old.PNG", sd_webui_png(16, 8));
  // A negative time, one day before the epoch, which the record must not pass on as it is.
  set_mtime(png, -86'400);  // 1969
  std::optional<MediaItem> record = analysis::build_item_with_metadata(png.string());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, png.string());
  EXPECT_EQ(record->file_name, "Old.PNG");
  EXPECT_EQ(record->directory, media_.string());
  // The extension keeps the case of the name, yet the file is still recognised as an image.
  EXPECT_EQ(record->extension, "PNG");
  EXPECT_EQ(record->media_type, MediaType::Image);
  EXPECT_EQ(record->file_size, sd_webui_png(16, 8).size());
  EXPECT_GT(record->created_at, 0);
  EXPECT_EQ(record->modified_at, record->created_at);  // a last-write time before 1970
  EXPECT_EQ(record->directory_id, std::nullopt);
  EXPECT_FALSE(record->is_favorite);
  EXPECT_EQ(record->item_count, std::nullopt);

  // An archive that cannot be opened: no entries, no cover.
  const std::filesystem::path zip = dir_.write("media/broken.zip", "not a zip at all");
  std::optional<MediaItem> archive = analysis::build_item_with_metadata(zip.string());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->media_type, MediaType::Archive);
  // Zero and not empty: an archive always carries a count here, even when it cannot be read, while
  // the picture above has none.
  EXPECT_EQ(archive->item_count, 0u);
  EXPECT_EQ(archive->archive_cover_type, std::nullopt);
  EXPECT_EQ(archive->has_metadata, kParsedWithoutMetadata);

  // Three separate reasons for getting no record at all: an extension that is not catalogued, a
  // file without content and a missing file.
  EXPECT_FALSE(analysis::build_item_with_metadata(dir_.write("media/x.bin", "data").string()));
  EXPECT_FALSE(analysis::build_item_with_metadata(dir_.write("media/empty.png", "").string()));
  EXPECT_FALSE(analysis::build_item_with_metadata((media_ / "missing.png").string()));
}

}  // namespace
}  // namespace lorvane::test

/*
 * Tests snapshot downloads against a fake hub, and the cache paths, settings and repository ids
 * they rest on. The fixture serves one small repository and points the cache at a temporary
 * folder; a test then injects a fault, cuts the network or prepares the disk, runs a snapshot, and
 * inspects the files left behind and the hub's request counters. A finished cache entry has blobs,
 * a snapshot folder of links into them, and a ref file that holds the commit. The last tests need
 * no hub: they set environment variables or parse plain text.
 */
#include "Platform/ModelHub/HubClient.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/ModelHub/HubCache.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"
#include "support/FakeHub.hpp"
#include "support/FileModes.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using HubKind = ModelHubError::Kind;
using Fault = test::FakeHub::Fault;

const std::string kRepo = "acme/tiny-model";
const std::string kCommit = test::fakeHash("commit");
// These select three of the fixture's four files. The star also spans folders, so "*.json" takes
// in 1_Pooling/config.json.
const std::vector<std::string> kPatterns{"*.json", "*.safetensors"};

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected content instead of throwing.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// GoogleTest builds the fixture anew for each test, so request counts start at zero and the cache
// starts empty.
class HubClientTest : public ::testing::Test {
protected:
    HubClientTest() {
        files_ = {{"config.json", R"({"model_type": "bert"})"},
                  {"model.safetensors", std::string(100000, 'w')},
                  {"1_Pooling/config.json", "{}"},
                  {"README.md", "not asked for"}};
        hub_.addRepository(kRepo, kCommit, files_);
    }

    // Both roots lie in the temporary folder, which keeps the user's own cache out of the tests.
    // The Documents folder is not created here, so the lookup there finds nothing unless a test
    // makes it.
    HubSettings settings() const {
        HubSettings settings;
        settings.endpoint = hub_.endpoint();
        settings.cacheRoot = dir_.path() / "hub";
        settings.documentsRoot = dir_.path() / "Documents";
        return settings;
    }

    fs::path repoFolder() const { return dir_.path() / "hub" / "models--acme--tiny-model"; }

    // Files in blobs/ whose names mark them as unfinished downloads.
    std::size_t leftovers() const {
        std::size_t count = 0;
        // With the error code, a missing blobs folder gives an empty iteration and a count of 0
        // instead of an exception. Tests rely on this after failures that leave no repository
        // folder.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(repoFolder() / "blobs", error))
            count += entry.path().string().ends_with(".incomplete");
        return count;
    }

    // Runs a snapshot that must fail and returns the kind of its error. Should it succeed,
    // ADD_FAILURE already fails the test and the IO returned is just a filler, so even a test that
    // expects IO cannot pass by it. Exceptions of other types are not caught and fail the test
    // themselves.
    ModelHubError::Kind failure(const HubSettings& settings) const {
        try {
            (void)HubClient(settings).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {});
        } catch (const ModelHubError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the snapshot succeeded";
        return HubKind::IO;
    }

    test::TempDir dir_;
    test::FakeHub hub_;
    test::RepositoryFiles files_;
};

TEST_F(HubClientTest, DownloadsTheMatchingFilesInTheHubCacheLayout) {
    std::vector<double> fractions;
    const auto snapshot = HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns,
                                                         [&](double f) { fractions.push_back(f); });
    EXPECT_EQ(snapshot, repoFolder() / "snapshots" / kCommit);
    for (const char* path : {"config.json", "model.safetensors", "1_Pooling/config.json"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(fs::is_symlink(snapshot / path));
        // Both sides are made canonical: the left to follow the link to its blob, the right so
        // that a link in the temporary folder's own path makes no difference.
        EXPECT_EQ(fs::canonical(snapshot / path).parent_path(), fs::canonical(repoFolder() / "blobs"));
        EXPECT_EQ(readText(snapshot / path), files_.at(path));
    }
    EXPECT_FALSE(fs::exists(snapshot / "README.md"));
    EXPECT_EQ(readText(repoFolder() / "refs" / "main"), kCommit);
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_EQ(test::sharedEntries(dir_.path() / "hub"), std::vector<std::string>()) << "made owner-only";
    ASSERT_FALSE(fractions.empty());
    // Progress may repeat a value but not go back, and it ends at exactly 1.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // The lookup is given no endpoint: cache root, id and revision must be enough to find the same
    // folder.
    EXPECT_EQ(HubCache::localSnapshot(settings().cacheRoot, *RepoID::parse(kRepo), "main"), snapshot);
}

TEST_F(HubClientTest, FilesAlreadyInTheCacheAreNotFetchedAgain) {
    (void)HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {});
    const int fetched = hub_.fileRequests();
    EXPECT_EQ(fetched, 3);
    (void)HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {});
    // Only file requests are compared; the second run may still ask the hub which commit "main"
    // stands for.
    EXPECT_EQ(hub_.fileRequests(), fetched);
}

TEST_F(HubClientTest, BrokenFilesLeaveNothingBehind) {
    // The rows share one cache folder, so each failure has to leave it fit for the next one and
    // for the successful run at the end.
    struct Row {
        const char* name;
        Fault fault;
        HubKind kind;
    };
    for (const Row row : {Row{"interrupted", Fault::Interrupt, HubKind::Network},
                          Row{"shorter than announced", Fault::ShortBody, HubKind::SizeMismatch},
                          Row{"missing", Fault::Missing, HubKind::NotFound}}) {
        SCOPED_TRACE(row.name);
        hub_.setFault(kRepo, "model.safetensors", row.fault);
        EXPECT_EQ(failure(settings()), row.kind);
        EXPECT_EQ(leftovers(), 0u);
        EXPECT_FALSE(fs::exists(repoFolder() / "snapshots" / kCommit / "model.safetensors"));
        // A ref written here would name a commit whose snapshot lacks the weights file.
        EXPECT_FALSE(fs::exists(repoFolder() / "refs" / "main"));
    }
    hub_.setFault(kRepo, "model.safetensors", Fault::None);
    EXPECT_NO_THROW((void)HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {}));
}

TEST_F(HubClientTest, AnInterruptedFirstDownloadLeavesNoRepositoryFolderAndResumes) {
    hub_.setFault(kRepo, "model.safetensors", Fault::Interrupt);
    EXPECT_EQ(failure(settings()), HubKind::Network);
    // A first download gathers in a staging folder apart from the repository's own, which
    // therefore does not exist until the download is whole.
    EXPECT_FALSE(fs::exists(repoFolder()));
    const HubClient client(settings());
    EXPECT_TRUE(fs::exists(client.stagingFolder(*RepoID::parse(kRepo))));
    // The failure stops the downloads still under way, so how many files
    // were complete by then depends on timing; those are kept.
    std::size_t complete = 0;
    for (const auto& entry : fs::directory_iterator(client.stagingFolder(*RepoID::parse(kRepo)) / "blobs"))
        complete += !entry.path().string().ends_with(".incomplete");
    const std::size_t wanted = 3;  // the files kPatterns selects
    // The interrupted file can't be among the complete ones, so at most two are.
    ASSERT_LT(complete, wanted);
    // Taken after the failure, so the failed run's requests are not counted against the resume. If
    // two of the three files were complete, the second run may add just one request.
    const int fetched = hub_.fileRequests();
    hub_.setFault(kRepo, "model.safetensors", Fault::None);
    const fs::path snapshot = client.snapshot(*RepoID::parse(kRepo), "main", kPatterns, {});
    // Only the files that were not complete come again.
    EXPECT_EQ(hub_.fileRequests(), fetched + int(wanted - complete));
    EXPECT_EQ(snapshot, repoFolder() / "snapshots" / kCommit);
    EXPECT_EQ(readText(snapshot / "model.safetensors"), files_.at("model.safetensors"));
    EXPECT_EQ(readText(repoFolder() / "refs" / "main"), kCommit);
    // The staging folder must go once the snapshot stands under the repository folder.
    EXPECT_FALSE(fs::exists(client.stagingFolder(*RepoID::parse(kRepo))));
}

TEST_F(HubClientTest, ACacheThatCannotBeWrittenIsAnIOError) {
    // A file where the blobs folder belongs: nothing can be stored.
    fs::create_directories(repoFolder());
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // snapshot starts.
    std::ofstream(repoFolder() / "blobs") << "in the way";
    EXPECT_EQ(failure(settings()), HubKind::IO);
    EXPECT_FALSE(fs::exists(repoFolder() / "refs" / "main"));
}

TEST_F(HubClientTest, UnknownRepositoryOrRevisionIsNotFound) {
    EXPECT_THROW((void)HubClient(settings()).snapshot(*RepoID::parse("acme/absent"), "main", kPatterns, {}), ModelHubError);
    try {
        (void)HubClient(settings()).snapshot(*RepoID::parse(kRepo), "v2", kPatterns, {});
        FAIL();
    } catch (const ModelHubError& error) {
        EXPECT_EQ(error.kind(), HubKind::NotFound);
    }
    // A revision that climbs out of its folder must throw as well; the kind of error is left open
    // here.
    EXPECT_THROW((void)HubClient(settings()).snapshot(*RepoID::parse(kRepo), "../main", kPatterns, {}), ModelHubError);
}

TEST_F(HubClientTest, RefusesFileNamesThatLeaveTheSnapshot) {
    // The name ends in .json so that the patterns select it and the filter cannot hide the case.
    hub_.addRepository(kRepo, kCommit, {{"../../escape.json", "{}"}});
    EXPECT_EQ(failure(settings()), HubKind::BadResponse);
    EXPECT_FALSE(fs::exists(dir_.path() / "hub" / "escape.json"));
}

TEST_F(HubClientTest, UnreachableHubFallsBackToTheCachedSnapshot) {
    const auto cached = HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {});
    HubSettings offline = settings();
    offline.endpoint = "http://127.0.0.1:1";  // nothing listens on port 1
    EXPECT_EQ(HubClient(offline).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {}), cached);
    // With nothing cached to fall back on, the network error itself comes through.
    offline.cacheRoot = dir_.path() / "empty";
    EXPECT_EQ(failure(offline), HubKind::Network);
}

TEST_F(HubClientTest, LocalOnlyModeNeverTouchesTheNetwork) {
    HubSettings local = settings();
    local.localOnly = true;
    // The cache is still empty. Unlike the unreachable hub above, this counts as NotFound, because
    // no connection was tried.
    EXPECT_EQ(failure(local), HubKind::NotFound);
    EXPECT_EQ(hub_.apiRequests() + hub_.fileRequests(), 0);
    const auto snapshot = test::installInHubCache(local.cacheRoot, kRepo, kCommit, files_);
    EXPECT_EQ(HubClient(local).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {}), snapshot);
    EXPECT_EQ(hub_.apiRequests() + hub_.fileRequests(), 0);
}

TEST_F(HubClientTest, APlainFolderUnderDocumentsComesFirst) {
    const auto plain = dir_.path() / "Documents" / "acme" / "tiny-model";
    fs::create_directories(plain);
    // The plain folder is empty and yet is returned: its existence is enough, and its content is
    // not compared with the patterns.
    EXPECT_EQ(HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {}), plain);
    EXPECT_EQ(hub_.apiRequests(), 0);
}

TEST_F(HubClientTest, RunsAtMostEightTransfersAtOnce) {
    test::RepositoryFiles many;
    // The sizes run from 100 to 123 bytes, so no two files have the same content.
    for (int i = 0; i < 24; ++i) many["part-" + std::to_string(i) + ".json"] = std::string(100 + i, 'x');
    hub_.addRepository(kRepo, kCommit, many);
    // The delay makes transfers overlap. Without it each could end before the next begins, and the
    // check for more than one at a time would depend on luck.
    hub_.setFileDelayMilliseconds(30);
    (void)HubClient(settings()).snapshot(*RepoID::parse(kRepo), "main", kPatterns, {});
    EXPECT_EQ(hub_.fileRequests(), 24);
    EXPECT_LE(hub_.mostConcurrentFiles(), 8);
    EXPECT_GT(hub_.mostConcurrentFiles(), 1);
}

TEST(HubCacheTest, RootFollowsTheHubsEnvironmentVariables) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> environment;
        fs::path expected;
    };
    // The rows go down the order of precedence. Each variable adds a different tail: HF_HUB_CACHE
    // is the folder itself, HF_HOME gets "hub", and XDG_CACHE_HOME gets "huggingface/hub".
    const std::vector<Row> rows{
        {"hub cache wins", {{"HF_HUB_CACHE", "/c"}, {"HF_HOME", "/h"}, {"XDG_CACHE_HOME", "/x"}}, "/c"},
        {"hub home", {{"HF_HOME", "/h"}, {"XDG_CACHE_HOME", "/x"}}, "/h/hub"},
        {"XDG cache", {{"XDG_CACHE_HOME", "/x"}}, "/x/huggingface/hub"},
        {"home folder", {}, "/home/someone/.cache/huggingface/hub"},
        {"empty values are unset", {{"HF_HUB_CACHE", ""}, {"HF_HOME", ""}}, "/home/someone/.cache/huggingface/hub"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment;
        environment.set("HOME", "/home/someone");
        // Cleared first, so that values set on the machine running the test cannot decide a row
        // that leaves them out.
        for (const char* name : {"HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME"}) environment.unset(name);
        for (const auto& [name, value] : row.environment) environment.set(name, value);
        EXPECT_EQ(HubCache::root(), row.expected);
        EXPECT_EQ(HubCache::documentsRoot(), "/home/someone/Documents/huggingface/models");
    }
}

TEST(HubSettingsTest, ReadsEndpointAndOfflineModeFromTheEnvironment) {
    test::ScopedEnvironment environment;
    environment.unset("HF_ENDPOINT");
    environment.unset("HF_HUB_OFFLINE");
    EXPECT_EQ(HubSettings::fromEnvironment().endpoint, "https://huggingface.co");
    EXPECT_FALSE(HubSettings::fromEnvironment().localOnly);
    EXPECT_EQ(HubSettings::fromEnvironment().maxConcurrentDownloads, 8);
    environment.set("HF_ENDPOINT", "http://mirror.example/");
    environment.set("HF_HUB_OFFLINE", "1");
    // The trailing slash of the variable's value is dropped.
    EXPECT_EQ(HubSettings::fromEnvironment().endpoint, "http://mirror.example");
    EXPECT_TRUE(HubSettings::fromEnvironment().localOnly);
}

TEST(RepoIDTest, ParsesHubRepositoryIDs) {
    struct Row {
        const char* text;
        bool valid;
        const char* folder;
    };
    // The owner is optional, but an empty part is not. A double hyphen is refused inside a name
    // because it separates the parts of the folder name: "owner/na--me" would give
    // models--owner--na--me, which reads as three parts.
    const std::vector<Row> rows{
        {"intfloat/multilingual-e5-small", true, "models--intfloat--multilingual-e5-small"},
        {"HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx", true, "models--HuggingFaceTB--SmolVLM2-500M-Video-Instruct-mlx"},
        {"bert-base-uncased", true, "models--bert-base-uncased"},
        {"", false, ""},
        {"a/b/c", false, ""},
        {"../etc", false, ""},
        {"owner/", false, ""},
        {"/name", false, ""},
        {"own er/name", false, ""},
        {"owner/na--me", false, ""},
        {"owner/.hidden", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto id = RepoID::parse(row.text);
        // ASSERT leaves the whole test at the first wrong row; the trace above tells which text it
        // was.
        ASSERT_EQ(id.has_value(), row.valid);
        if (id) {
            EXPECT_EQ(id->text(), row.text);
            EXPECT_EQ(id->cacheFolderName(), row.folder);
        }
    }
}

}  // namespace
}  // namespace quarn

// Export: what goes into a bundle, and how the file is written.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/resource.h>

#include "bundle/bundle_fixture.h"
#include "bundle/bundle_open.h"
#include "bundle/bundle_write.h"
#include "core/base64.h"
#include "support/sshd_fixture.h"

namespace ql {
namespace {

using test::read_file;
using test::ssh_server;
using test::write_file;

// Adds nothing to the fixture but the suite's name. GoogleTest builds a new object for each test,
// so no test sees another's profile or secrets.
class Export : public test::BundleProfile {};

// Nine servers lead to three carried keys and one refusal. Servers 1 to 3 share one key, 4 and 6
// have their own, and 8 names a folder. The missing file, the blank reference and the absent one
// yield neither a key nor a refusal.
TEST_F(Export, GathersKeyFilesByTheirReferences) {
    const auto k = home() / "k";
    for (const char* folder : {"a", "b", "c"}) std::filesystem::create_directories(k / folder);
    // All three files are called id_rsa, so the bundle has to tell their names apart; it does so
    // with ".2" and ".3", in server order.
    const auto a = test::make_key(k / "a", "id_rsa", "ed25519");
    const auto b = test::make_key(k / "b", "id_rsa", "ecdsa");
    const auto c = test::make_key(k / "c", "id_rsa", "ed25519", "its passphrase"); // encrypted: a key all the same
    std::filesystem::copy_file(a, k / "copy_of_a");
    Config config;
    config.servers = {
        ssh_server("1", "one", a.string()),
        ssh_server("2", "two", "  " + a.string() + " "), // same ref once trimmed
        ssh_server("3", "three", (k / "copy_of_a").string()), // same bytes, other path
        ssh_server("4", "four", b.string()),
        ssh_server("5", "five", (k / "missing").string()),
        ssh_server("6", "six", c.string()),
        ssh_server("7", "seven", "   "),
        ssh_server("8", "eight", k.string()), // a folder: refused
        ssh_server("9", "nine"),
    };
    save(config);

    std::vector<RefusedKeyFile> refused;
    auto bundle = gather_bundle(true, &refused);
    ASSERT_TRUE(bundle) << bundle.error();
    // Each entry holds the references, the name in the bundle and the bytes in base64. The first
    // has two references: the trimmed one of server 2 merges with server 1's, while the copy adds
    // its own path.
    const std::vector<KeyFile> expected = {
        {{a.string(), (k / "copy_of_a").string()}, "id_rsa", base64_encode(read_file(a))},
        {{b.string()}, "id_rsa.2", base64_encode(read_file(b))},
        {{c.string()}, "id_rsa.3", base64_encode(read_file(c))},
    };
    EXPECT_EQ(bundle->keys, expected);
    EXPECT_EQ(refused, (std::vector<RefusedKeyFile>{{k.string(), "Is a directory (os error 21)"}}));
    // The servers go as stored, their keyRef untouched.
    EXPECT_EQ(bundle->servers, config.servers);

    // Without keys the list stays empty, although the servers still name key files.
    auto without = gather_bundle(false);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->keys.empty());

    const auto file = home() / "out.qlex";
    auto summary = write_bundle(file.string(), "pw", false);
    ASSERT_TRUE(summary) << summary.error();
    // The fields are servers, secrets, keys and refused files. With keys switched off, the folder
    // of server 8 is not reported as refused either.
    EXPECT_EQ(*summary, (ExportSummary{9, 0, 0, {}}));
    summary = write_bundle(file.string(), "pw", true);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (ExportSummary{9, 0, 3, refused}));
}

// A bundle can set a server's keyRef to any readable file; a later export must not carry it.
TEST_F(Export, CarriesOnlyPrivateKeysThisProgramReadsAndNamesTheOthers) {
    const auto k = home() / "k";
    std::filesystem::create_directories(k);
    const auto key = test::make_key(k, "id_ed25519", "ed25519");
    const auto pkcs8 = test::make_key(k, "id_pkcs8", "ecdsa", "", "PKCS8");
    write_file(k / "shadow", "root:$6$salt$hash:19700:0:99999:7:::\ndaemon:*:19700:0:99999:7:::\n");
    write_file(home() / ".aws" / "credentials", "[default]\naws_access_key_id = AKIAEXAMPLE\naws_secret_access_key = x\n");
    // 1,048,577 bytes, one more than 1 MiB. The content is no key either, so the expected reason
    // shows that the size is judged first.
    write_file(k / "huge", std::string((1u << 20) + 1, 'A'));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the
    // type has to be found out without such a wait.
    ASSERT_EQ(::mkfifo((k / "pipe").c_str(), 0600), 0);
    // The device never reaches an end of file. It is named through a link, so the expected reason
    // also shows that the link's target is what gets judged.
    std::filesystem::create_symlink("/dev/zero", k / "zero");
    Config config;
    // The first and last servers name the same file, which must be listed as refused only once.
    // The second uses "~", and its refusal shows the expanded path.
    config.servers = {ssh_server("1", "shadow", (k / "shadow").string()),
                      ssh_server("2", "aws", "~/.aws/credentials"),
                      ssh_server("3", "key", key.string()),
                      ssh_server("4", "pipe", (k / "pipe").string()),
                      ssh_server("5", "zero", (k / "zero").string()),
                      ssh_server("6", "huge", (k / "huge").string()),
                      ssh_server("7", "pkcs8", pkcs8.string()),
                      ssh_server("8", "shadow again", (k / "shadow").string())};
    save(config);

    // In the order in which the servers first name the files; the comparisons below depend on it.
    const std::vector<RefusedKeyFile> refused = {
        {(k / "shadow").string(), "not a supported private key, or its data is damaged"},
        {(home() / ".aws" / "credentials").string(), "not a supported private key, or its data is damaged"},
        {(k / "pipe").string(), "a named pipe, not a regular file"},
        {(k / "zero").string(), "a device, not a regular file"},
        {(k / "huge").string(), "the file is too large to be a private key"},
    };
    // What the export dialog lists before the export.
    auto plan = plan_key_files();
    ASSERT_TRUE(plan) << plan.error();
    // ASSERT rather than EXPECT, because the next lines index into the list.
    ASSERT_EQ(plan->files.size(), 2u);
    EXPECT_EQ(plan->files[0].path, key.string());
    EXPECT_EQ(plan->files[1].path, pkcs8.string());
    EXPECT_EQ(plan->refused, refused);
    // Comparing the dumped texts checks the order of the JSON keys as well as their values.
    EXPECT_EQ(to_json(*plan)["files"][0].dump(), Json({{"path", key.string()}, {"refs", {key.string()}}}).dump());

    const auto file = home() / "out.qlex";
    auto summary = write_bundle(file.string(), "pw", true);
    ASSERT_TRUE(summary) << summary.error();
    // All eight servers go into the bundle, even those whose key file was refused; only the two
    // private keys are carried.
    EXPECT_EQ(*summary, (ExportSummary{8, 0, 2, refused}));
    EXPECT_EQ(to_json(*summary)["refused"][2].dump(),
              Json({{"path", (k / "pipe").string()}, {"reason", "a named pipe, not a regular file"}}).dump());
    auto opened = open_bundle_file(read_file(file), "pw");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->keys.size(), 2u);
    // Opening the bundle again shows that the bytes arrive unchanged and in server order: the key
    // of server 3, then that of server 7.
    EXPECT_EQ(opened->keys[0].data_b64, base64_encode(read_file(key)));
    EXPECT_EQ(opened->keys[1].data_b64, base64_encode(read_file(pkcs8)));
}

TEST_F(Export, CarriesSecretsFoldersSnippetsAndKnownHosts) {
    Config config;
    config.folders = {{"Work"}, {"Home"}};
    // One server has an empty id and two share "s1". These are the cases in which a lookup by id
    // could pick up too much or the same secret twice.
    config.servers = {ssh_server("s1", "one"), ssh_server("", "unsaved"), ssh_server("s2", "two"),
                      ssh_server("s1", "again")};
    config.snippets = {{"n1", "ls", "ls -la", true}};
    save(config);
    secrets->items = {{"s1", "pass one"}, {"", "never exported"}, {"orphan", "not a server"}};

    auto bundle = gather_bundle(false);
    ASSERT_TRUE(bundle) << bundle.error();
    // Only "s1" is left: the empty id and the orphan are skipped, and "s2" has no stored secret,
    // so it adds no entry.
    EXPECT_EQ(bundle->secrets, (TextMap{{"s1", "pass one"}}));
    EXPECT_EQ(bundle->folders, config.folders);
    EXPECT_EQ(bundle->snippets, config.snippets);
    // No known_hosts file exists yet, which reads as absent and not as an empty text.
    EXPECT_EQ(bundle->known_hosts, std::nullopt);

    write_file(known_hosts(), "h:22:ssh-ed25519 SHA256:abc\n");
    // A credential store that fails skips the secrets silently.
    secrets->fail = SecretStoreError{SecretStoreError::Kind::Failure, "boom"};
    bundle = gather_bundle(false);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_TRUE(bundle->secrets.empty());
    // The failing store costs only the secrets; known_hosts is still gathered.
    EXPECT_EQ(bundle->known_hosts, "h:22:ssh-ed25519 SHA256:abc\n");

    // known_hosts that is not UTF-8 is left out, not an error.
    write_file(known_hosts(), "h:22:ssh-ed25519 \xff\n");
    bundle = gather_bundle(false);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->known_hosts, std::nullopt);
}

// A full round trip: what write_bundle stores, open_bundle_file must give back with the same
// password.
TEST_F(Export, WritesAFileTheImportCanOpen) {
    Config config;
    config.servers = {ssh_server("s1", "one")};
    save(config);
    secrets->items = {{"s1", "pw1"}};
    const auto file = home() / "out.qlex";
    auto summary = write_bundle(file.string(), " ", true); // a password of one space is accepted
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (ExportSummary{1, 1, 0, {}}));
    // An empty list of refused files leaves no "refused" key in the JSON.
    EXPECT_EQ(to_json(*summary).dump(), R"({"servers":1,"secrets":1,"keys":0})"); // declared order

    auto bundle = open_bundle_file(read_file(file), " ");
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bundle->servers, config.servers);
    EXPECT_EQ(bundle->secrets, (TextMap{{"s1", "pw1"}}));
    // The opening side has no separate message for an empty password; it reads like a wrong one.
    EXPECT_EQ(open_bundle_file(read_file(file), "").error(), "wrong master password (or corrupted file)");
}

// The configuration is broken on purpose, so the error text tells which check ran first: the
// password message can only appear if loading had not yet failed.
TEST_F(Export, EmptyPasswordIsRefusedBeforeTheConfigurationIsRead) {
    write_file(config_file(), "[[servers]]\nid = 'x'\n"); // no name: loading fails
    const auto file = home() / "out.qlex";
    EXPECT_EQ(write_bundle(file.string(), "", true).error(), "master password must not be empty");
    // The store counts its reads, and none may happen before the password is accepted.
    EXPECT_EQ(secrets->reads, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The counterpart: with a password the same configuration does fail to load, which proves that
    // the first call never got that far.
    auto loaded = write_bundle(file.string(), "pw", true);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("parse ")) << loaded.error();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Export, ReplacesAnEarlierFileOnlyOnceTheNewOneIsWhole) {
    Config config;
    // Forty servers make the bundle far larger than the 64 bytes allowed below, so the write must
    // fail.
    for (int i = 0; i < 40; ++i) config.servers.push_back(ssh_server("id" + std::to_string(i), "s" + std::to_string(i)));
    save(config);
    const auto file = home() / "out.qlex";
    write_file(file, "earlier export");

    // The file system refuses to grow any file past 64 bytes: the write fails halfway.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns error 27 (EFBIG) instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so that the old value can be set again
    // without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = write_bundle(file.string(), "pw", false);
    // Limit and handler are restored before any assertion, since a failed ASSERT would leave the
    // test with both still in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "write " + file.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(file), "earlier export");
    // The configuration lies outside home(), so out.qlex is the only entry expected there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home()), {}), 1) << "a temporary file was left";

    ASSERT_TRUE(write_bundle(file.string(), "pw", false));
    EXPECT_TRUE(open_bundle_file(read_file(file), "pw"));
    // This count has to come before the link and its target are created, as they would add to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home()), {}), 1);

    // Through a link, the link's target is replaced, as a plain write would have done.
    const auto target = home() / "target.qlex";
    write_file(target, "old");
    std::filesystem::create_symlink(target, home() / "link.qlex");
    ASSERT_TRUE(write_bundle((home() / "link.qlex").string(), "pw", false));
    // The link must survive. Renaming a new file onto the link's own path would have replaced it
    // and left the target with its old text.
    EXPECT_TRUE(std::filesystem::is_symlink(home() / "link.qlex"));
    EXPECT_TRUE(open_bundle_file(read_file(target), "pw"));

    // A missing folder is not created; the error names the path as given, followed by the system's
    // reason.
    EXPECT_EQ(write_bundle((home() / "no-such-dir" / "x").string(), "pw", false).error(),
              "write " + (home() / "no-such-dir" / "x").string() + ": No such file or directory (os error 2)");
}

} // namespace
} // namespace ql

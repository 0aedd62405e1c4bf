#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "results/certificate_signature.h"
#include "results/erase_certificate.h"
#include "results/pdf/certificate_files.h"

namespace palvoro {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

ErasureCertificate fullCertificate() {
  ErasureCertificate c;
  c.drive = {"VARN 500", "WX1234", "01.A1", 500107862016, 4096, "SATA", "5000c500a1b2c3d4", "GOOD"};
  c.hidden = {true, 2048, false, 7, "The host protected area was opened and erased with the rest."};
  c.method = "sanitize-crypto";
  c.methodSentence = "The drive replaced its media encryption key, so what it held cannot be read.";
  c.category = "Purge";
  c.started = "2026-12-10T04:00:00Z";
  c.ended = "2026-12-10T04:02:31Z";
  c.id = certificateIdOf(c.drive.serial, c.started);
  c.outcome = "COMPLETE";
  c.outcomeDetail = "The drive reported the sanitize finished without error.";
  c.verification = {"every sector", 976773168, 3, true, "Every sector read back as zeros."};
  c.host = "bench-2";
  c.operatorName = "A. Operator";
  c.program = "PALVORO 0.1.0";
  return c;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new Ed25519 key pair, written as `openssl genpkey` and `openssl pkey -pubout` write it.
struct KeyFiles {
  fs::path privatePem;
  fs::path publicPem;
};
KeyFiles makeKey(const fs::path& dir, const std::string& name, const char* algorithm = "ED25519") {
  EVP_PKEY* key = std::string(algorithm) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                                  : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  KeyFiles files{dir / (name + ".pem"), dir / (name + ".pub.pem")};
  FILE* out = std::fopen(files.privatePem.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  out = std::fopen(files.publicPem.c_str(), "w");
  PEM_write_PUBKEY(out, key);
  std::fclose(out);
  EVP_PKEY_free(key);
  return files;
}

class CertificateTest : public ::testing::Test {
 protected:
  CertificateTest() {
    dir = fs::temp_directory_path() /
          ("palvoro-cert-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ours = makeKey(dir, "ours");
  }
  ~CertificateTest() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  SigningKey key(const KeyFiles& files) const {
    SigningKeyLoad load = loadSigningKey(files.privatePem);
    EXPECT_EQ(load.error, SigningKeyError::Loaded) << load.message;
    return *load.key;
  }
  fs::path dir;
  KeyFiles ours;
};

TEST_F(CertificateTest, TheDocumentHoldsEveryFieldOfTheRecordAndReadsBackAsItWas) {
  const ErasureCertificate c = fullCertificate();
  const Json doc = certificateJson(c);
  const std::pair<const char*, Json> expected[] = {
      {"/format", 1}, {"/kind", "erasure"}, {"/id", "WX1234-20261210T040000Z"},
      {"/drive/model", "VARN 500"}, {"/drive/serial", "WX1234"}, {"/drive/firmware", "01.A1"},
      {"/drive/capacityBytes", 500107862016u}, {"/drive/sectorSize", 4096}, {"/drive/bus", "SATA"},
      {"/drive/wwn", "5000c500a1b2c3d4"}, {"/drive/smartHealth", "GOOD"}, {"/hidden/hpaKnown", true},
      {"/hidden/hpaSectors", 2048}, {"/hidden/dcoKnown", false}, {"/hidden/dcoSectors", 7},
      {"/hidden/handling", c.hidden.handling}, {"/method", "sanitize-crypto"}, {"/methodSentence", c.methodSentence},
      {"/category", "Purge"}, {"/started", "2026-12-10T04:00:00Z"}, {"/ended", "2026-12-10T04:02:31Z"},
      {"/outcome", "COMPLETE"}, {"/outcomeDetail", c.outcomeDetail}, {"/verification/method", "every sector"},
      {"/verification/sectorsRead", 976773168}, {"/verification/sectorsFailed", 3}, {"/verification/passed", true},
      {"/verification/detail", c.verification.detail}, {"/host", "bench-2"}, {"/operatorName", "A. Operator"},
      {"/program", "PALVORO 0.1.0"}};
  size_t leaves = 0;
  for (const auto& [pointer, value] : expected) {
    EXPECT_EQ(doc.value(Json::json_pointer(pointer), Json()), value) << pointer;
  }
  const Json flat = doc.flatten();
  for (const auto& item : flat.items()) leaves += item.value().is_null() ? 0 : 1;
  EXPECT_EQ(leaves, std::size(expected)) << "a field of the document is not in the table";
  const std::optional<ErasureCertificate> back = certificateFromJson(doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(certificateJson(*back), doc);
  EXPECT_EQ(certificateFileName(c, ".pdf"), "erasure-WX1234-20261210T040000Z.pdf");
  EXPECT_EQ(certificateTime(1796875200), "2026-12-10T04:00:00Z");
}

// One table over what can happen to a signed certificate after it was written.
TEST_F(CertificateTest, VerifyNamesWhatWasChanged) {
  const KeyFiles theirs = makeKey(dir, "theirs");
  const std::string trusted = readFile(ours.publicPem);
  const SigningKey signer = key(ours);
  const std::string sealed = *sealCertificate(certificateJson(fullCertificate()), &signer);
  const auto edit = [](std::function<void(Json&)> change) {
    return [change](std::string text) {
      Json doc = Json::parse(text);
      change(doc);
      return doc.dump(2);
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> change;
    std::string signedBy;  // "" as sealed; "theirs"; "none"
    CertificateStatus status;
    std::string named;  // a change the verdict must name
  };
  const Case cases[] = {
      {"untouched", {}, "", CertificateStatus::Valid, ""},
      {"a byte of the serial", [](std::string t) { t.replace(t.find("WX1234\""), 2, "WY"); return t; }, "",
       CertificateStatus::Changed, "drive.serial was changed"},
      {"the outcome", edit([](Json& d) { d["outcome"] = "FAIL"; }), "", CertificateStatus::Changed,
       "outcome was changed"},
      {"a field added", edit([](Json& d) { d["drive"]["note"] = "x"; }), "", CertificateStatus::Changed,
       "drive.note was added"},
      {"a field removed", edit([](Json& d) { d.erase("operatorName"); }), "", CertificateStatus::Changed,
       "operatorName was removed"},
      {"the digest changed with its field", edit([](Json& d) {
         d["drive"]["serial"] = "WY1234";
         d["fields"]["drive.serial"] = "0d2f3c2a40b4b4ab6e0d4d6f1ad1b1e3e5b9c1f7b2a6d5c4e3f2a1b0c9d8e7f6";
       }), "", CertificateStatus::BadSignature, "the list itself was changed"},
      {"signed by another key", {}, "theirs", CertificateStatus::UntrustedKey, "another key"},
      {"not signed", {}, "none", CertificateStatus::NotSigned, ""},
      {"not JSON", [](std::string t) { return t.substr(0, t.size() / 2); }, "", CertificateStatus::Malformed,
       "not a JSON document"},
      {"nested past any certificate", [](std::string t) { return t.insert(1, "\"x\":" + std::string(5000, '[') +
                                                                             std::string(5000, ']') + ","); },
       "", CertificateStatus::Malformed, "nests deeper"},
  };
  for (const Case& c : cases) {
    std::string text = sealed;
    if (c.signedBy == "theirs") {
      const SigningKey other = key(theirs);
      text = *sealCertificate(certificateJson(fullCertificate()), &other);
    } else if (c.signedBy == "none") {
      text = *sealCertificate(certificateJson(fullCertificate()), nullptr);
    }
    if (c.change) text = c.change(text);
    const CertificateCheck check = verifyCertificate(text, trusted);
    EXPECT_EQ(check.status, c.status) << c.name << ": " << certificateStatusText(check.status);
    std::string changes;
    for (const std::string& line : check.changes) changes += line + "\n";
    EXPECT_NE(changes.find(c.named), std::string::npos) << c.name << " says:\n" << changes;
    if (c.named.empty()) {
      EXPECT_TRUE(check.changes.empty()) << c.name << " says:\n" << changes;
    }
  }
}

TEST_F(CertificateTest, AKeyThatCannotSignIsRefusedByName) {
  const KeyFiles ec = makeKey(dir, "ec", "EC");
  std::ofstream(dir / "garbage.pem") << "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  const std::pair<fs::path, SigningKeyError> cases[] = {{dir / "missing.pem", SigningKeyError::Unreadable},
                                                        {dir / "garbage.pem", SigningKeyError::NotAKey},
                                                        {ec.privatePem, SigningKeyError::NotEd25519},
                                                        {ours.privatePem, SigningKeyError::Loaded}};
  for (const auto& [path, error] : cases) {
    const SigningKeyLoad load = loadSigningKey(path);
    EXPECT_EQ(load.error, error) << path;
    EXPECT_EQ(load.key.has_value(), error == SigningKeyError::Loaded) << path;
  }
}

// pdftoppm (poppler-utils) draws the page as a reader would; the picture is kept in the
// build tree to be looked at.
TEST_F(CertificateTest, TheFilesAreWrittenSignedAndThePageDrawsHostileTextPlain) {
  ErasureCertificate c = fullCertificate();
  c.drive.serial = "../S N\x01";
  c.drive.model = "<b>BOLD</b>\x1b[31m\t";
  c.drive.model.append(300, 'M');
  c.id = certificateIdOf(c.drive.serial, c.started);
  const SigningKey signer = key(ours);
  const CertificateFiles files = writeCertificates(c, dir.string(), &signer);
  ASSERT_EQ(files.result, CertificateWrite::Written) << files.message;
  const std::string stem = "erasure-.._S_N_-20261210T040000Z";
  ASSERT_EQ(files.names, (std::vector<std::string>{stem + ".json", stem + ".pdf"}));
  EXPECT_EQ(verifyCertificate(readFile(dir / (stem + ".json")), readFile(ours.publicPem)).status,
            CertificateStatus::Valid);

  const fs::path out = fs::path(PALVORO_TEST_OUTPUT);
  fs::create_directories(out);
  const std::string pdf = (dir / (stem + ".pdf")).string();
  ASSERT_EQ(std::system(("pdftoppm -r 100 -png -singlefile '" + pdf + "' '" + (out / "certificate").string() + "'")
                            .c_str()), 0);
  ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + (dir / "page.txt").string() + "'").c_str()), 0);
  const QImage image((out / "certificate.png").c_str());
  ASSERT_FALSE(image.isNull());
  EXPECT_NEAR(image.width(), 827, 2);   // A4, 210 mm at 100 dots per inch
  EXPECT_NEAR(image.height(), 1169, 2);  // 297 mm
  int inked = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) inked += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
  }
  EXPECT_GT(inked, 2000) << "the page is blank";

  const std::string text = readFile(dir / "page.txt");
  EXPECT_NE(text.find("<b>BOLD</b>"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(200, 'M')), std::string::npos) << "the model was not cut";
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find(keyFingerprint(signer.publicKey()).substr(0, 39)), std::string::npos) << text;
  EXPECT_NE(text.find("COMPLETE"), std::string::npos);
}

TEST_F(CertificateTest, ABenchSummaryNamesEachDrivesCertificate) {
  BenchCertificate bench{"bench-20261210T040000Z", "2026-12-10T04:00:00Z", "2026-12-10T05:00:00Z",
                         "bench-2", "A. Operator", "PALVORO 0.1.0", {}};
  for (const char* serial : {"S1", "S2", "S3"}) {
    ErasureCertificate c = fullCertificate();
    c.drive.serial = serial;
    c.outcome = serial == std::string("S2") ? "FAIL" : "COMPLETE";
    bench.drives.push_back(c);
  }
  const CertificateFiles files = writeBenchCertificates(bench, dir.string(), nullptr);
  ASSERT_EQ(files.result, CertificateWrite::Written) << files.message;
  EXPECT_EQ(files.names.size(), 8u);
  const std::string summary = readFile(dir / "erasure-bench-20261210T040000Z.json");
  const Json doc = Json::parse(summary);
  EXPECT_EQ(doc["drives"][1]["certificate"], "erasure-S2-20261210T040000Z.json");
  EXPECT_EQ(doc["drives"][1]["outcome"], "FAIL");
  EXPECT_EQ(verifyCertificate(summary).status, CertificateStatus::NotSigned);
  const fs::path out = fs::path(PALVORO_TEST_OUTPUT);
  ASSERT_EQ(std::system(("pdftoppm -r 60 -png -singlefile '" + (dir / "erasure-bench-20261210T040000Z.pdf").string() +
                         "' '" + (out / "bench-certificate").string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace palvoro

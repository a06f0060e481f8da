/*
 * Keeps the box's files in memory and serves them through a signed download request, a path lookup
 * and the storage server's GET and PUT. A download request yields a URL under "bucket/", and a GET
 * there finds the file again by the identifier in its path. The handlers and the test-facing
 * methods share one state under one lock, and the handlers hold that state themselves, so they do
 * not depend on this object. Large files are generated from a repeating pattern by offset, so that
 * content and digest agree without the bytes being stored.
 */
#include "SimBoxStorage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace oss::test {

namespace {

// The generated files repeat a pseudo-random block whose length is no power of two, so that
// bytes delivered at a wrong offset change the digest.
constexpr size_t kPatternLength = 1048583;

// Built once, on first use; the initialisation of a local static is thread-safe, so server threads
// may arrive together. The fixed start value gives the same bytes in each run, and it must not be
// zero, since shifts and xors would then yield nothing but zeros.
const std::vector<char>& Pattern() {
  static const std::vector<char> pattern = [] {
    std::vector<char> p(kPatternLength);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : p) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    return p;
  }();
  return pattern;
}

// The byte at file offset N is the pattern's byte N modulo its length, so any range can be made on
// its own. Ten bytes from offset 1048580 take 3 from the pattern's end and then 7 from its start.
void FillGenerated(uint64_t AOffset, char* ABuffer, size_t ALength) {
  const std::vector<char>& p = Pattern();
  size_t done = 0;
  while (done < ALength) {
    const size_t at = static_cast<size_t>((AOffset + done) % kPatternLength);
    const size_t n = std::min(ALength - done, kPatternLength - at);
    std::memcpy(ABuffer + done, p.data() + at, n);
    done += n;
  }
}

std::string Base64(const unsigned char* AData, size_t ALength) {
  // Base64 needs 4 characters for every 3 bytes begun, so a 16-byte MD5 gives 4 * 6 = 24.
  // `EVP_EncodeBlock` also writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((ALength + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), AData,
                                static_cast<int>(ALength));
  out.resize(static_cast<size_t>(n));
  return out;
}

// MD5 over pieces that a callback hands over.
class TDigest {
 public:
  TDigest() : FCtx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(FCtx, EVP_md5(), nullptr); }
  ~TDigest() { EVP_MD_CTX_free(FCtx); }
  TDigest(const TDigest&) = delete;
  TDigest& operator=(const TDigest&) = delete;
  void Update(const void* AData, size_t ALength) { EVP_DigestUpdate(FCtx, AData, ALength); }
  // Ends the digest, so call it once and after the last `Update`. The hex form is in capitals,
  // high half of each byte first: 0xA7 gives "A7". The other form is Base64 of the raw bytes, not
  // of the hex text.
  std::string Final(bool AHex) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(FCtx, d, &len);
    if (!AHex) return Base64(d, len);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
      hex += kHex[d[i] >> 4];
      hex += kHex[d[i] & 15];
    }
    return hex;
  }

 private:
  EVP_MD_CTX* FCtx;
};

std::string HexMd5(const std::string& AText) {
  TDigest d;
  d.Update(AText.data(), AText.size());
  return d.Final(true);
}

// A JSON member as the signature text writes it: integers in decimal, texts as they are.
std::string SignedValue(const nlohmann::json& ABody, const char* AName) {
  // A missing member gives empty text, just as an empty string does. The number 60 and the text
  // "60" give the same result, so the two sign alike.
  if (!ABody.is_object() || !ABody.contains(AName)) return {};
  const nlohmann::json& v = ABody.at(AName);
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

// `Lock` guards all the maps. `Files` and `Md5s` are keyed by the bare identifier, `Uploads` and
// `Expected` by the storage path with its "bucket/" prefix.
struct TSimStorage::TState {
  mutable std::mutex Lock;
  std::map<std::string, TFile> Files;           // by identifier
  std::map<std::string, std::string> Md5s;      // of generated files, by identifier
  std::map<std::string, nlohmann::json> Paths;  // findUuid answers
  std::map<std::string, std::string> Uploads;   // storage path -> bytes of the last PUT
  std::map<std::string, std::string> Expected;  // storage path -> identifier of an upload
};

TSimStorage::TSimStorage(TSimBox& ABox) : FState(std::make_shared<TState>()), FIp(ABox.Ip()) {
  const std::shared_ptr<TState> state = FState;
  const std::string ip = FIp;

  // One file from the start, so that the sample host has something to fetch by identifier
  // and by path; tests use identifiers of their own.
  state->Files[kDemoUuid] = TFile::Of("readme.txt", "Corvel simulated box: demo file.\n");
  state->Paths[kDemoPath] = kDemoUuid;

  ABox.Route("POST", "oss/download", [state](const TSimRequest& ARequest) {
    const nlohmann::json body = ARequest.BodyJson();
    if (!body.is_object()) return TSimAnswer::Envelope(400, "request body is not a JSON object");
    // The signature is recomputed from the body's own members and compared before the lookup, so a
    // wrong one gets 401 even when the file is unknown. The type check comes first because
    // `get<std::string>` throws on other types.
    if (!body.contains("signature") || !body["signature"].is_string() ||
        body["signature"].get<std::string>() != DownloadSignature(body))
      return TSimAnswer::Envelope(401, "signature mismatch");
    const std::string uuid = SignedValue(body, "uuid");
    std::lock_guard<std::mutex> lock(state->Lock);
    auto it = state->Files.find(uuid);
    if (it == state->Files.end()) return TSimAnswer::Envelope(404, "file not found");
    const TFile& file = it->second;
    nlohmann::json data = nlohmann::json::object();
    // A URL given by the test goes out as it stands. Otherwise it is formed on `kStorageHost`, not
    // on the box's IP, with the first 8 characters of the signature as its query.
    if (!file.OmitDownloadUrl)
      data["downloadUrl"] = file.DownloadUrl
                                ? *file.DownloadUrl
                                : std::string("http://") + kStorageHost + ":" +
                                      std::to_string(kSimStoragePort) + "/" + StoragePath(uuid) +
                                      "?sig=" + body["signature"].get<std::string>().substr(0, 8);
    switch (file.Md5Mode) {
      case TFile::TMd5Mode::Real:
        // A generated file's digest was worked out by `AddFile`; hashing it here would hold the
        // lock for the whole file. Stored content is hashed on each request.
        data["md5"] = file.GeneratedSize > 0 ? state->Md5s[uuid] : Md5Base64(file.Content);
        break;
      case TFile::TMd5Mode::Given:
        data["md5"] = file.Md5;
        break;
      case TFile::TMd5Mode::Null:
        // Null and missing are separate cases for the client: the member is present without a
        // value here, and absent altogether below.
        data["md5"] = nullptr;
        break;
      case TFile::TMd5Mode::Missing:
        break;
    }
    data["fileName"] = file.FileName;
    return TSimAnswer::Ok(std::move(data));
  });

  ABox.Route("GET", "view/findUuid", [state](const TSimRequest& ARequest) {
    std::lock_guard<std::mutex> lock(state->Lock);
    // The decoded text must equal the stored path exactly; no slash is added or dropped. The
    // answer does not depend on whether a file with that identifier exists.
    auto it = state->Paths.find(ARequest.Param("fullPath"));
    if (it == state->Paths.end()) return TSimAnswer::Envelope(404, "path not found");
    return TSimAnswer::Ok(it->second);
  });

  ABox.Route(
      "GET", "bucket/*",
      [state, ip](const TSimRequest& ARequest) {
        const std::string path = TSimBox::NormalisePath(ARequest.Path);
        // "bucket/u-1" gives "u-1", the key of `Files`.
        const std::string uuid = path.substr(std::string("bucket/").size());
        std::lock_guard<std::mutex> lock(state->Lock);
        auto it = state->Files.find(uuid);
        if (it == state->Files.end()) {
          // Only reached without a file of that identifier, so a file hides raw uploaded bytes at
          // the same path.
          auto up = state->Uploads.find(path);
          if (up != state->Uploads.end()) return TSimAnswer::Bytes(up->second);
          return TSimAnswer::NotJson(404, "<html><body>No such object</body></html>");
        }
        const TFile& file = it->second;
        // A redirect comes before an error status, and both come before any content. A target
        // holding "://" is sent unchanged; any other is taken as a path on this box's storage
        // port.
        if (!file.RedirectTo.empty()) {
          TSimAnswer a = TSimAnswer::Empty(302);
          a.Headers.emplace_back("Location", file.RedirectTo.find("://") != std::string::npos
                                                 ? file.RedirectTo
                                                 : "http://" + ip + ":" +
                                                       std::to_string(kSimStoragePort) + "/" +
                                                       TSimBox::NormalisePath(file.RedirectTo));
          return a;
        }
        if (file.Status != 200)
          return TSimAnswer::NotJson(file.Status, "<html><body>Storage error</body></html>");
        if (file.GeneratedSize == 0 && !file.CutAfter) return TSimAnswer::Bytes(file.Content);

        TSimAnswer a = TSimAnswer::Bytes({});
        const uint64_t length = file.GeneratedSize > 0 ? file.GeneratedSize : file.Content.size();
        // `StreamLength` promises the full length while the stream ends at `end`. With 100 bytes
        // of content and a cut after 40, the client is promised 100, gets 40, and the exchange
        // breaks off. A cut beyond the length has no effect.
        const uint64_t end = file.CutAfter ? std::min(*file.CutAfter, length) : length;
        a.StreamLength = length;
        if (file.GeneratedSize > 0) {
          a.Stream = [end](uint64_t AOffset, char* ABuffer, size_t ASize) -> size_t {
            // Also keeps the unsigned `end - AOffset` below from wrapping round.
            if (AOffset >= end) return 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(ASize, end - AOffset));
            FillGenerated(AOffset, ABuffer, n);
            return n;
          };
        } else {
          // The stream owns a copy of the content, because it runs after the lock is released,
          // when a test may have replaced the file.
          a.Stream = [content = file.Content, end](uint64_t AOffset, char* ABuffer,
                                                   size_t ASize) -> size_t {
            if (AOffset >= end) return 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(ASize, end - AOffset));
            std::memcpy(ABuffer, content.data() + AOffset, n);
            return n;
          };
        }
        return a;
      },
      kSimStoragePort);

  ABox.Route(
      "PUT", "bucket/*",
      [state](const TSimRequest& ARequest) {
        const std::string path = TSimBox::NormalisePath(ARequest.Path);
        std::lock_guard<std::mutex> lock(state->Lock);
        // Each PUT is recorded, expected or not, and a later one replaces the bytes of an earlier
        // one.
        state->Uploads[path] = ARequest.Body;
        // An expected upload becomes a downloadable file under its identifier, with the announced
        // name. The expectation is used up, so a further PUT to that path changes `Uploads` only.
        if (auto up = state->Expected.find(path); up != state->Expected.end()) {
          const std::string uuid = path.substr(std::string("bucket/").size());
          state->Files[uuid] = TFile::Of(up->second, ARequest.Body);
          state->Expected.erase(up);
        }
        return TSimAnswer::Empty(200);
      },
      kSimStoragePort);
}

TSimStorage& TSimStorage::Of(const TSimBox& ABox) {
  TSimStorage* storage = ABox.Part<TSimStorage>();
  if (!storage) throw std::logic_error("simulated box without a file store");
  return *storage;
}

void TSimStorage::AddFile(const std::string& AUuid, TFile AFile) {
  std::string md5;
  // Hashed before the lock is taken, so that a large file does not hold up the server threads.
  if (AFile.GeneratedSize > 0) md5 = GeneratedMd5Base64(AFile.GeneratedSize);
  std::lock_guard<std::mutex> lock(FState->Lock);
  // Stored under the same lock as the file, so the download handler cannot meet a generated file
  // without its digest.
  if (AFile.GeneratedSize > 0) FState->Md5s[AUuid] = md5;
  FState->Files[AUuid] = std::move(AFile);
}

void TSimStorage::AddGeneratedFile(const std::string& AUuid, const std::string& AFileName,
                                   uint64_t ASize) {
  TFile file;
  file.FileName = AFileName;
  // A size of 0 does not count as generated, since the other code tests for more than 0.
  file.GeneratedSize = ASize;
  AddFile(AUuid, std::move(file));
}

void TSimStorage::AddPath(const std::string& AFullPath, nlohmann::json AData) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  // Replaces an earlier answer for the path. Any JSON value is taken, so a test can have the
  // lookup return something other than an identifier.
  FState->Paths[AFullPath] = std::move(AData);
}

std::string TSimStorage::StoragePath(const std::string& AUuid) { return "bucket/" + AUuid; }

std::string TSimStorage::DownloadUrlOf(const std::string& AUuid) const {
  // Unlike the URL in a download answer, this one uses the box's own IP and has no query.
  return "http://" + FIp + ":" + std::to_string(kSimStoragePort) + "/" + StoragePath(AUuid);
}

std::string TSimStorage::Md5Base64(std::string_view ABytes) {
  TDigest d;
  d.Update(ABytes.data(), ABytes.size());
  return d.Final(false);
}

std::string TSimStorage::GeneratedMd5Base64(uint64_t ASize) {
  TDigest d;
  // Works in blocks of 1 MiB, so memory use does not grow with `ASize`. The blocks are filled by
  // absolute offset, as the served stream is, so the digest matches however the client's reads are
  // divided.
  std::vector<char> block(size_t(1) << 20);
  for (uint64_t at = 0; at < ASize;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), ASize - at));
    FillGenerated(at, block.data(), n);
    d.Update(block.data(), n);
    at += n;
  }
  return d.Final(false);
}

std::string TSimStorage::GeneratedBytes(uint64_t AOffset, size_t ALength) {
  std::string out(ALength, '\0');
  FillGenerated(AOffset, out.data(), ALength);
  return out;
}

std::string TSimStorage::DownloadSignature(const nlohmann::json& ABody) {
  // The order of members is fixed here, whatever their order in the JSON. For expireSecs 60,
  // timestamp 5, uuid "u" and appType 1 the hashed text is
  // "expireSecs=60&timestamp=5&uuid=u&appType=1". A missing member leaves its name with nothing
  // after "=".
  return HexMd5("expireSecs=" + SignedValue(ABody, "expireSecs") + "&timestamp=" +
                SignedValue(ABody, "timestamp") + "&uuid=" + SignedValue(ABody, "uuid") +
                "&appType=" + SignedValue(ABody, "appType"));
}

std::string TSimStorage::UploadSignature(const nlohmann::json& ABody) {
  // Differs from the download text: `fileName` stands between `expireSecs` and `timestamp`, and
  // there is no `uuid`.
  return HexMd5("expireSecs=" + SignedValue(ABody, "expireSecs") + "&fileName=" +
                SignedValue(ABody, "fileName") + "&timestamp=" + SignedValue(ABody, "timestamp") +
                "&appType=" + SignedValue(ABody, "appType"));
}

void TSimStorage::ExpectUpload(const std::string& AUuid, const std::string& AFileName) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  // Must be called before the PUT arrives, as only the PUT handler looks at this map.
  FState->Expected[StoragePath(AUuid)] = AFileName;
}

std::optional<std::string> TSimStorage::Uploaded(const std::string& APath) const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  // Leading slashes are dropped to match the stored keys. An upload with an empty body gives empty
  // text, whereas no upload gives no value.
  auto it = FState->Uploads.find(TSimBox::NormalisePath(APath));
  if (it == FState->Uploads.end()) return std::nullopt;
  return it->second;
}

}  // namespace oss::test

// Frame packing rate: PackRequest of one installer-sized event (code and about thirty
// parameters) in events per second, against the floor of the same work: zlib's gzip and
// OpenSSL's AES-128-CBC called directly on the same encoded package bytes. The ratio (ours /
// floor, up to 1) is what the codec, the records and the framing cost on top. Rounds alternate
// the two sides; the figures are medians.
//   bench_report_packing [ROUNDS] [EVENTS_PER_ROUND]
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/median.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/packet/session_key.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the event both sides pack: 24 fixed pairs plus the six added below, 30 parameters in all.
telvor::ReportParams InstallerLikeParams() {
  telvor::ReportParams params = {
      {"A3", "3f2a9c1d7e5b4a6f8c0d1e2f3a4b5c6d"},
      {"channel_id", "1000023"},
      {"client_type", "1"},
      {"cpu", "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz"},
      {"card", "install"},
      {"elem", "install_btn"},
      {"event_time", "1700000000123"},
      {"exp_id", "exp_3021"},
      {"gpu", "NVIDIA GeForce RTX 3060"},
      {"hyperv", "0"},
      {"install_source", "web"},
      {"log_id", "6c1f0a52-3f0e-4a4b-9a55-0d2b7f3f1e21"},
      {"log_version", "1.1.2.1"},
      {"mem", "16384"},
      {"os", "Windows 10 Pro 22H2 (19045)"},
      {"report_count", "0"},
      {"screen", "2560x1440"},
      {"seq", "17"},
      {"store_version", "5.3.1.1203"},
      {"vt", "1"},
      {"engine_version", "2.8.0.611"},
      {"device_id", "B8D3A0F2-6C1E-4B9A-9E7D-2F5C3A1B0E94"},
      {"disk", "SSD"},
      {"note", "first=1&second=2|third"},
  };
  // Adds extra_0 to extra_5, each twenty copies of one letter from 'a' upward; for example, i = 2
  // gives extra_2 = twenty 'c' characters.
  for (int i = 0; i < 6; ++i) params["extra_" + std::to_string(i)] = std::string(20, 'a' + i);
  return params;
}

// The floor: gzip with the same zlib settings, then AES-128-CBC with PKCS #7 through EVP.
bool RawGzipAes(const std::string& input, const std::string& key, std::string& out) {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream z{};
  // windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper rather than a raw zlib stream;
  // memLevel 8 is zlib's default.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound gives the worst-case output size, so one deflate call with Z_FINISH can finish
  // the stream; anything other than Z_STREAM_END therefore counts as failure.
  std::string gz(deflateBound(&z, input.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  const int rc = deflate(&z, Z_FINISH);
  // Trims the buffer to the bytes actually written before the stream is freed; this happens on the
  // failing path too.
  gz.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // AES-128 reads sixteen bytes from here, so key_text must hold at least sixteen bytes.
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // PKCS #7 padding adds 1 to 16 bytes, so the ciphertext never exceeds the input plus 16; for
  // example, 100 compressed bytes become 112, and 96 bytes also become 112.
  out.resize(gz.size() + 16);
  int n = 0;
  int f = 0;
  // The calls short-circuit in order; Final writes its padded block just after the n bytes that
  // Update produced.
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(gz.data()),
                        static_cast<int>(gz.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &f) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // n + f is the ciphertext length.
  out.resize(static_cast<size_t>(n + f));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, which the check below turns into exit code 2.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int events = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (rounds < 1 || events < 1) return 2;
  const telvor::SessionKeyRecord& key = telvor::SessionKey();
  const telvor::ReportParams params = InstallerLikeParams();
  // The package is built and encoded once, before any timing, so the floor compresses exactly
  // these bytes and does not pay for building or encoding them.
  const std::optional<telvor::RequestPackage> package =
      telvor::BuildRequestPackage("APPKEY0123456789", "dt_clck", params, telvor::PackingTimeMs());
  const std::optional<std::string> encoded =
      package ? telvor::EncodeRequestPackage(*package) : std::nullopt;
  std::string frame;
  // One untimed PackRequest checks that packing works and leaves a frame whose size the report
  // prints.
  if (!encoded || !telvor::PackRequest("APPKEY0123456789", key, "dt_clck", params, frame)) {
    std::fprintf(stderr, "packing failed\n");
    return 1;
  }

  std::vector<double> ours;
  std::vector<double> floor;
  // Adds up every output size and prints the total, so neither timed loop's results go unused.
  size_t sink = 0;
  // Returns events per second for one round; for example, 20000 events in 0.5 s give 40000.
  // Failures inside the loop are not checked.
  const auto time_ours = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
      telvor::PackRequest("APPKEY0123456789", key, "dt_clck", params, frame);
      sink += frame.size();
    }
    return events / std::chrono::duration<double>(Clock::now() - start).count();
  };
  // out is reused across calls, so after the first call its buffer needs no new allocation for the
  // same input.
  const auto time_floor = [&] {
    std::string out;
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
      RawGzipAes(*encoded, key.key_text, out);
      sink += out.size();
    }
    return events / std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Even rounds time ours first and odd rounds time the floor first; with the default 7 rounds,
  // ours leads 4 times.
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      ours.push_back(time_ours());
      floor.push_back(time_floor());
    } else {
      floor.push_back(time_floor());
      ours.push_back(time_ours());
    }
  }
  // The ratio printed below is the quotient of the two medians, not a median of per-round ratios.
  const double o = bench::Median(ours);
  const double f = bench::Median(floor);
  std::printf("event: %zu parameters, package %zu bytes, frame %zu bytes (%zu bytes made)\n",
              params.size(), encoded->size(), frame.size(), sink);
  std::printf("median of %d interleaved rounds of %d events\n", rounds, events);
  // Microseconds per event are 1e6 divided by the rate; for example, 40000 events/s gives 25.00
  // us.
  std::printf("PackRequest            %9.0f events/s  %6.2f us/event\n", o, 1e6 / o);
  std::printf("gzip + AES, raw calls  %9.0f events/s  %6.2f us/event\n", f, 1e6 / f);
  std::printf("ratio %.3f (PackRequest / raw gzip + AES of the same bytes)\n", o / f);
  return 0;
}

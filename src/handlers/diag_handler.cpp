#include "handlers/diag_handler.hpp"

#include <charconv>
#include <vector>

#include "operations/diagnostics.hpp"
#include "operations/hosts.hpp"
#include "views/parameter_value.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// One fragment of the page contract: a div whose HTMX attributes say what the page does next.
// Empty attributes are left out; `text` is escaped here. `get` is built only of literals and
// percent-encoded ids, so it holds no character HTML treats specially but the "&" between
// query values, which HTML reads as itself there ("&tab=" is no character reference); it goes
// in as built, readable as the URL it is.
struct Fragment {
  std::string get;
  std::string trigger;
  std::string target;
  std::string swap;
  std::string text;
};

void writeFragment(web::Response& res, const Fragment& f) {
  std::string html = "<div";
  auto attr = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    html.append(" ").append(name).append("=\"").append(value).append("\"");
  };
  attr("hx-get", f.get);
  attr("hx-trigger", f.trigger);
  attr("hx-target", f.target);
  attr("hx-swap", f.swap);
  html.append(">").append(web::EscapeHTML(f.text)).append("</div>");
  web::writeHTML(res, 200, html);
}

// The poll of a running diagnostic: every 4 seconds, replacing itself with the answer.
Fragment pollFragment(const std::string& id, std::string text) {
  return {"/api/devices/diagcheck?id=" + web::PercentEncode(id), "load delay:4s", "", "outerHTML", std::move(text)};
}

Fragment detailFragment(const std::string& id, const std::string& tab, const std::string& delay, std::string text) {
  return {"/api/devices/detail?id=" + web::PercentEncode(id) + "&tab=" + tab, "load delay:" + delay,
          "#modal-container", "innerHTML", std::move(text)};
}

Fragment failureFragment(std::string text) { return {"", "", "", "", std::move(text)}; }

const std::string kPingState = "InternetGatewayDevice.IPPingDiagnostics.DiagnosticsState";
const std::string kDownloadState = "InternetGatewayDevice.DownloadDiagnostics.DiagnosticsState";

constexpr std::size_t kMiB = 1024 * 1024;

// Mebibytes to send: a decimal integer from 1 to 100, anything else 10.
int downloadSize(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  int v = 0;
  auto r = std::from_chars(b, e, v);
  if (b == e || r.ec != std::errc() || r.ptr != e || v < 1 || v > 100) return 10;
  return v;
}

}  // namespace

awaitable<void> DiagHandler::DeviceDiagPing(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  std::string target = req.FormValue("target_ip");
  if (target.empty()) target = DefaultPingTarget;
  auto started = co_await operations::StartPingDiagnostic(*ACSClient, id, target);
  if (!started) {
    writeFragment(res, failureFragment("❌ Gagal: " + started.error().message));
    co_return;
  }
  co_await operations::RefreshDiagnostics(*ACSClient, id);
  writeFragment(res, pollFragment(id, "Menguji PING ke " + target + "... (Refresh 4s)"));
}

awaitable<void> DiagHandler::DeviceDiagSpeed(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  // The device reaches this server the way the operator's browser did.
  std::string scheme = req.tls || req.Header("X-Forwarded-Proto") == "https" ? "https" : "http";
  std::string base = scheme + "://" + req.Header("Host");
  co_await operations::StartSpeedDiagnostic(*ACSClient, id, base + "/api/devices/diag/download?size=10",
                                            base + "/api/devices/diag/upload");
  co_await operations::RefreshDiagnostics(*ACSClient, id);
  writeFragment(res, pollFragment(id, "Uji Download/Upload (Lokal Server) berjalan... (Mohon tunggu beberapa detik)"));
}

awaitable<void> DiagHandler::DeviceDiagCheck(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  std::string ping, download;
  // An unreadable document ends the polling: the page then shows whatever the detail holds.
  if (auto doc = co_await ACSClient->GetDevice(id)) {
    ping = views::GetParameterValue(*doc, kPingState);
    download = views::GetParameterValue(*doc, kDownloadState);
  }
  if (ping == "Requested" || download == "Requested") {
    co_await operations::RefreshDiagnostics(*ACSClient, id);
    writeFragment(res, pollFragment(id, "Aksi berjalan: Ping[" + ping + "] DL[" + download + "]. Mengecek status..."));
    co_return;
  }
  writeFragment(res, detailFragment(id, "diag", "1s", "Selesai! Memuat hasil..."));
}

awaitable<void> DiagHandler::DeviceSyncHosts(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  auto sent = co_await operations::SyncHosts(*ACSClient, id);
  if (!sent) {
    writeFragment(res, failureFragment("❌ Gagal Sync: " + sent.error().message));
    co_return;
  }
  writeFragment(res, detailFragment(id, "clients", "10s",
                                    "Instruksi pengecekan Clients dikirim. Me-refresh daftar Klien dalam 10 detik..."));
}

awaitable<void> DiagHandler::DiagSpeedDownload(web::Request& req, web::Response& res) const {
  int size = downloadSize(req.Query("size"));
  res.SetHeader("Content-Disposition", "attachment; filename=dummy-speedtest.bin");
  res.SetHeader("Content-Type", "application/octet-stream");
  res.SetHeader("Content-Length", std::to_string(static_cast<std::uint64_t>(size) * kMiB));
  res.WriteHeader(200);
  // One zeroed mebibyte, sent again and again straight to the socket: memory stays at one
  // buffer whatever the size.
  const std::string chunk(kMiB, '\0');
  for (int i = 0; i < size; ++i) {
    if (!co_await res.Send(chunk)) break;  // the device hung up
  }
}

awaitable<void> DiagHandler::DiagSpeedUpload(web::Request& req, web::Response& res) const {
  // Read as it arrives and dropped at once, whatever its size; a body cut off half-way ends
  // the reading like its end would (the connection is gone, so nobody reads the answer).
  std::vector<char> piece(64 * 1024);
  while (true) {
    auto n = co_await req.ReadBody(piece.data(), piece.size());
    if (!n || *n == 0) break;
  }
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.WriteHeader(200);
  res.Write("OK");
}

}  // namespace handlers

#include "tests/support/pacing_proxy.h"

#include <algorithm>

#include "tests/support/loopback.h"

namespace du::test {

bool PacingProxy::Arrival::script() const {
    return request.find("sql_scripts.php") < request.find("\r\n");
}

bool PacingProxy::Arrival::scriptOf(const std::string& table) const {
    return script() && request.find("delete from " + table + " where") != std::string::npos;
}

PacingProxy::PacingProxy(int serverPort, std::string retryAfter, Refuse refuse)
    : refuse_(std::move(refuse)),
      retryAfter_(std::move(retryAfter)),
      server_([this, serverPort](const std::string& request) {
          {
              std::lock_guard lock(mutex_);
              Arrival arrival{std::chrono::steady_clock::now(), request};
              arrival.refused = refuse_(arrival, arrivals_);
              arrivals_.push_back(arrival);
              if (arrival.refused) {
                  return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + retryAfter_ +
                         "\r\nContent-Length: 23\r\n\r\nbusy, come back later\r\n";
              }
          }
          return roundTrip(serverPort, request, stopping_);
      }) {}

PacingProxy::~PacingProxy() { stopping_ = true; }

std::vector<PacingProxy::Arrival> PacingProxy::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

PacingProxy::Refuse refuseScriptOnce(int n) {
    return [n](const PacingProxy::Arrival& arrival,
               const std::vector<PacingProxy::Arrival>& before) {
        if (!arrival.script()) return false;
        const auto scripts =
            std::count_if(before.begin(), before.end(), [](const auto& a) { return a.script(); });
        return scripts + 1 == n;
    };
}

std::size_t scriptsOf(const std::vector<PacingProxy::Arrival>& arrivals, const std::string& table) {
    return static_cast<std::size_t>(std::count_if(
        arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.scriptOf(table); }));
}

}  // namespace du::test

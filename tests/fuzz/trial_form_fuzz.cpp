// The trial server's reading of a post on any request bytes: the HTTP library parses the
// request and its multipart body, the server takes the form fields and cuts the script into
// statements, both from the field held whole and as its bytes arrive: the two cuts must agree.
// The database is left out: it only ever sees the statements.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "trial/endpoints.h"
#include "trial/form.h"
#include "trial/script_run.h"

namespace {

// The request bytes as the connection, the reply bytes dropped.
class BytesStream : public httplib::Stream {
  public:
    explicit BytesStream(std::string_view in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, in_.size());
        std::copy_n(in_.data(), n, ptr);
        in_.remove_prefix(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8080;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

  private:
    std::string_view in_;
};

// The server's request handling on one connection's bytes, without a socket.
class FormServer : public httplib::Server {
  public:
    FormServer() {
        Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
            trial::Form form;
            trial::BodyMemory::Share held(memory_);
            const auto loginWrong = [](const trial::Form& sent) { return sent.userName == "x"; };
            std::vector<std::string> streamed;
            trial::StatementSplitter splitter([&](std::string statement, std::size_t) {
                if (!statement.empty()) streamed.push_back(std::move(statement));
            });
            const trial::SqlStream stream{[](const trial::Form&, bool) {},
                                          [&](const char* data, std::size_t size) {
                                              splitter.feed({data, size});
                                              return true;
                                          }};
            read_ = trial::readForm(request, reader, kMaxBody, held, loginWrong, form, {},
                                    streaming_ ? &stream : nullptr);
            splitter.finish();
            statements_ = streaming_ ? std::move(streamed) : trial::splitScript(form.sql);
            if (read_ == trial::FormRead::Whole) checkStatements(statements_);
            response.set_content("success", "text/html");
        });
    }

    // The form's statements, from the field held whole or as it arrives; the read's outcome.
    std::pair<trial::FormRead, std::vector<std::string>> serve(std::string_view bytes,
                                                               bool streaming) {
        streaming_ = streaming;
        read_ = trial::FormRead::Broken;
        statements_.clear();
        BytesStream stream(bytes);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
        return {read_, std::move(statements_)};
    }

  private:
    static constexpr std::size_t kMaxBody = std::size_t(1) << 30;  // as the trial server
    trial::BodyMemory memory_{kMaxBody};
    bool streaming_ = false;
    trial::FormRead read_ = trial::FormRead::Broken;
    std::vector<std::string> statements_;

    // No statement is empty or has blanks at its ends, and none holds a ";" outside its
    // quotes: that would have cut it.
    static void checkStatements(const std::vector<std::string>& statements) {
        using du::fuzz::check;
        for (const std::string& statement : statements) {
            check(!statement.empty(), "an empty statement");
            check(static_cast<unsigned char>(statement.front()) > 32 &&
                      static_cast<unsigned char>(statement.back()) > 32,
                  "a statement keeps blanks at an end");
            bool inLiteral = false;
            for (const char c : statement) {
                if (c == '\'') inLiteral = !inLiteral;
                check(inLiteral || c != ';', "a statement holds a ; outside a literal");
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FormServer server;
    const std::string_view bytes = du::fuzz::asText(data, size);
    const auto held = server.serve(bytes, false);
    const auto streamed = server.serve(bytes, true);
    if (held.first == trial::FormRead::Whole && streamed.first == trial::FormRead::Whole)
        du::fuzz::check(held.second == streamed.second,
                        "the statements cut as they arrive differ from the field's cut whole");
    return 0;
}

#include "upload/cycle_retry.h"

#include <cstdio>
#include <iterator>

#include "common/errors.h"

namespace du {

namespace {

struct FailureRule {
    FailureKind kind;
    FailureCourse course;
};

// A failure is retried when what failed is outside the store's program and comes back by
// itself: the server, the network, head office's permission, the store's database server. What
// is wrong at the store's own machine or in its settings stays wrong until a person mends it,
// and trying again all night would only hide it.
constexpr FailureRule kRules[] = {
    {FailureKind::storeRefused, FailureCourse::retried},
    {FailureKind::abortedAfterBox, FailureCourse::retried},
    {FailureKind::network, FailureCourse::retried},
    {FailureKind::serverReply, FailureCourse::retried},
    {FailureKind::serverBusy, FailureCourse::paced},
    {FailureKind::billsPending, FailureCourse::retried},
    {FailureKind::storeDatabaseUnreachable, FailureCourse::retried},
    {FailureKind::storeDatabase, FailureCourse::needsPerson},
    // The script was not sent whole; the next attempt builds it again from the store's rows.
    {FailureKind::scriptChanged, FailureCourse::retried},
    {FailureKind::file, FailureCourse::needsPerson},
    {FailureKind::formTemplate, FailureCourse::needsPerson},
    {FailureKind::settings, FailureCourse::needsPerson},
    {FailureKind::unknown, FailureCourse::needsPerson},
};

}  // namespace

FailureKind failureKindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreRefusal&) {
        return FailureKind::storeRefused;
    } catch (const SilentAbort&) {
        return FailureKind::abortedAfterBox;
    } catch (const ServerBusy&) {
        return FailureKind::serverBusy;
    } catch (const NetworkError&) {
        return FailureKind::network;
    } catch (const ReplyError&) {
        return FailureKind::serverReply;
    } catch (const DatabaseUnreachable&) {
        return FailureKind::storeDatabaseUnreachable;
    } catch (const DatabaseError&) {
        return FailureKind::storeDatabase;
    } catch (const ScriptChanged&) {
        return FailureKind::scriptChanged;
    } catch (const FileError&) {
        return FailureKind::file;
    } catch (const FormFieldError&) {
        return FailureKind::formTemplate;
    } catch (const AppError&) {
        return FailureKind::settings;
    } catch (...) {
        return FailureKind::unknown;
    }
}

FailureCourse courseOf(FailureKind kind, bool serverAskedWait) {
    FailureCourse course = FailureCourse::needsPerson;
    for (const FailureRule& rule : kRules) {
        if (rule.kind == kind) course = rule.course;
    }
    if (course == FailureCourse::retried && serverAskedWait) return FailureCourse::paced;
    return course;
}

CycleRetry::CycleRetry(RetryPolicy policy, RetrySchedule::Clock clock, RetrySchedule::Random random)
    : schedule_(policy, std::move(clock), std::move(random)) {}

CycleRetry::Next CycleRetry::failed(FailureKind kind, const std::optional<ServerAsked>& asked) {
    Next next;
    next.course = courseOf(kind, asked.has_value());
    if (next.course == FailureCourse::needsPerson) return next;
    // A pacing without a wait that the store can read (ServerBusy is only thrown with one) is
    // a failure like the others.
    if (next.course == FailureCourse::paced && !asked) next.course = FailureCourse::retried;
    next.decision =
        next.course == FailureCourse::paced ? schedule_.paced(asked->wait) : schedule_.failed();
    resumes_ = true;
    return next;
}

void CycleRetry::wentThrough() {
    schedule_.succeeded();
    resumes_ = false;
}

std::string describeWait(std::chrono::milliseconds wait) {
    if (wait >= std::chrono::minutes(1)) return describeDuration(wait);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(wait.count()) / 1000.0);
    return text;
}

std::string describePacing(const ServerAsked& asked, std::chrono::milliseconds chosen) {
    return "the server is busy: HTTP " + std::to_string(asked.status) +
           ", Retry-After: " + asked.retryAfter + "; next attempt in " + describeWait(chosen);
}

}  // namespace du

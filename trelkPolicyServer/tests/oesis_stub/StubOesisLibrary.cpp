// A stand-in for the vendor's inspector library, used only by the tests. It exports the two
// entry points the daemon looks up and implements the inspector object as the daemon calls
// it. Behaviour is chosen by the request text, a list of "key=value" fields separated by ';':
//
//   rc=N          answer N from Inspect (default 0)
//   reply=TEXT    hand TEXT back through HandleResult
//   calls=N       call HandleResult 0, 1 or 2 times (default 1); with 2 the first call hands
//                 "first-reply", so only the last call's bytes may survive
//   passfile=P    pass while the file P exists, fail (rc 1) otherwise
//
// An empty request answers 0 and hands back "empty:null" or "empty:nonnull" depending on the
// address it got. When TRELK_INSPECTOR_LOG names a file, every create, inspect and delete
// appends a line with the object's address, so a test can see which object was used.
//
// Built with TRELK_INSPECTOR_NO_DELETE it lacks "DeleteInspector"; with
// TRELK_INSPECTOR_NULL_OBJECT its "CreateInspector" answers null.
//
// The interfaces are declared here on purpose rather than taken from the daemon's headers:
// the library only shares the object layout with the daemon, as the real one does. They have
// external linkage, as a real library's interface classes have: in an anonymous namespace an
// optimising compiler knows every class of the sink and calls the pure HandleResult itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace stub_inspector {

class ResultSink {
public:
    virtual void HandleResult(const unsigned char* data, uint32_t length) = 0;
    virtual ~ResultSink() = default;
};

} // namespace stub_inspector

namespace {

using stub_inspector::ResultSink;

void appendLog(const char* event, const void* object, const std::string& detail = {})
{
    const char* path = std::getenv("TRELK_INSPECTOR_LOG");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %p%s%s\n", event, object, detail.empty() ? "" : " ", detail.c_str());
        std::fclose(f);
    }
}

std::string field(const std::string& request, const char* key)
{
    const std::string prefix = std::string(key) + "=";
    size_t start = 0;
    while (start <= request.size()) {
        size_t end = request.find(';', start);
        if (end == std::string::npos)
            end = request.size();
        if (request.compare(start, prefix.size(), prefix) == 0)
            return request.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return {};
}

void hand(ResultSink* sink, const std::string& text)
{
    sink->HandleResult(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
}

} // namespace

namespace stub_inspector {

class StubInspector {
public:
    virtual int Inspect(const char* data, uint64_t length, ResultSink* sink)
    {
        if (length == 0) {
            appendLog("inspect", this, data ? "nonnull" : "null");
            hand(sink, data ? "empty:nonnull" : "empty:null");
            return 0;
        }
        const std::string request(data, length);
        appendLog("inspect", this, request);

        int rc = std::atoi(field(request, "rc").c_str());
        const std::string passFile = field(request, "passfile");
        if (!passFile.empty()) {
            struct stat st;
            rc = ::stat(passFile.c_str(), &st) == 0 ? 0 : 1;
        }
        const std::string calls = field(request, "calls");
        const int callCount = calls.empty() ? 1 : std::atoi(calls.c_str());
        const std::string reply = field(request, "reply");
        if (callCount >= 2)
            hand(sink, "first-reply");
        if (callCount >= 1)
            hand(sink, reply);
        return rc;
    }
    virtual ~StubInspector() = default;
};

} // namespace stub_inspector

using stub_inspector::StubInspector;

extern "C" __attribute__((visibility("default"))) void* CreateInspector()
{
#ifdef TRELK_INSPECTOR_NULL_OBJECT
    appendLog("create", nullptr);
    return nullptr;
#else
    auto* inspector = new StubInspector;
    appendLog("create", inspector);
    return inspector;
#endif
}

#ifndef TRELK_INSPECTOR_NO_DELETE
extern "C" __attribute__((visibility("default"))) void DeleteInspector(void* inspector)
{
    appendLog("delete", inspector);
    delete static_cast<StubInspector*>(inspector);
}
#endif

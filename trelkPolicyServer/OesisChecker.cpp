/*
 * Wraps an inspector object made by a dynamically loaded library. The constructor resolves the
 * library's create and delete functions and makes one inspector. DoRun hands the request to
 * Inspect together with a stack ResultHandler that copies the library's answer into the reply. The
 * destructor returns the inspector to the library's delete function. The checker holds its shared
 * DynamicLib for its whole lifetime.
 */
#include "OesisChecker.h"

#include <boost/make_shared.hpp>

#include "CheckerType.h"
#include "OesisPackage.h"
#include "UException.h"

namespace {

class ResultHandler : public IResultHandler {
public:
    // The handler keeps a reference to the reply, so it must not outlive it; DoRun keeps the
    // handler only for the duration of the call.
    explicit ResultHandler(std::vector<char>& reply) : m_reply(reply) {}
    void HandleResult(const unsigned char* data, uint32_t length) override
    {
        // Each call replaces the whole reply, so the last call wins.
        m_reply.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + length);
    }

private:
    std::vector<char>& m_reply;
};

} // namespace

OesisChecker::OesisChecker(const std::vector<char>& request, boost::shared_ptr<DynamicLib> library,
                           int interfaceVersion)
    : CheckerBase(request), m_library(std::move(library)), m_interfaceVersion(interfaceVersion)
{
    WriteAnnouncement("Checking for security software...");
    // Both symbols are looked up before any inspector exists, so a missing DeleteInspector fails
    // before there is an object that could not be released.
    m_create = reinterpret_cast<CreateFunction>(m_library->Get("CreateInspector"));
    m_delete = reinterpret_cast<DeleteFunction>(m_library->Get("DeleteInspector"));
    m_inspector = m_create();
    if (!m_inspector)
        throw UException(-1, "", "OesisChecker::OesisChecker", __LINE__, "EXCEPTION - %s",
                         "Failed to create Oesis inspector");
}

OesisChecker::~OesisChecker()
{
    // The inspector's destructor is protected, so it can be released only through the library's
    // function.
    m_delete(m_inspector);
}

int OesisChecker::GetType() const
{
    // Any version other than 4, such as 3 or 5, gives CHECK_OESIS.
    return m_interfaceVersion == 4 ? CHECK_OESIS4 : CHECK_OESIS;
}

// The inspector is an object of the library's own class that only shares this layout, so the
// sanitizer's dynamic-type test cannot know it.
__attribute__((no_sanitize("vptr"))) bool OesisChecker::DoRun(const std::vector<char>& request, std::vector<char>& reply)
{
    ResultHandler handler(reply);
    // An empty request is passed as nullptr with length 0, because data() of an empty vector gives
    // no usable pointer.
    return m_inspector->Inspect(request.empty() ? nullptr : request.data(), request.size(), &handler) == 0;
}

boost::shared_ptr<DynamicLib> OesisChecker::GetInspectorFileName(int interfaceVersion)
{
    const char* fileName = interfaceVersion == 4 ? "OesisInspector4_x86_64.so" : "OesisInspector_x86_64.so";
    std::string folder;
    CString path;
    if (GetInspectorsFolder(folder))
        path = (folder + "/" + fileName).c_str();
    else
        ULOG_AT(ulog::kError, "", "OesisChecker::GetInspectorFileName", "cannot get home dir of user");
    // Without a home folder the path stays empty: the load or the symbol look-up fails.
    return boost::make_shared<DynamicLib>(path);
}

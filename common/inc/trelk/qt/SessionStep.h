// The steps of a desktop session with its gateway, in the order they come (Session).
#pragma once

namespace trelk::qt {

enum class SessionStep {
    Created,        // built, not started
    TrustQuestion,  // is the gateway on the trusted-site list, or does the user allow it
    Profile,        // download and read the connectivity profile
    AddressChecks,  // the gateway's address among the profile's servers; the local networks
    Update,         // the update pass of the program's packages
    Inspection,     // the endpoint-inspection exchange with the gateway
    Done,           // Error or Finished was emitted
};

/// The step's name as the log writes it.
constexpr const char* SessionStepName(SessionStep step)
{
    switch (step) {
    case SessionStep::Created:
        return "created";
    case SessionStep::TrustQuestion:
        return "trust question";
    case SessionStep::Profile:
        return "profile";
    case SessionStep::AddressChecks:
        return "address checks";
    case SessionStep::Update:
        return "update";
    case SessionStep::Inspection:
        return "inspection";
    case SessionStep::Done:
        return "done";
    }
    return "?";
}

}  // namespace trelk::qt

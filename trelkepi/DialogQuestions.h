#pragma once
// The program's dialogs as the answers to the desktop classes' questions (UserQuestions.h).

namespace trelk::qt {

/// Installs AddTrustedSiteDialog (through checkTrustedSite) as the trusted-site question and
/// CertificateErrorDialog as the certificate question. Called once at start, before any session.
void installDialogQuestions();

}  // namespace trelk::qt

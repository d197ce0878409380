<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Security Alert</source>
        <translation>安全性警告</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system&apos;s configuration.</source>
        <translation>網站 [URL] 正在嘗試檢查您的系統設定。</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>此網站不在您的信任網站清單中。</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>一律允許此網站進行檢查</translation>
    </message>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>僅允許在此工作階段中進行檢查</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>不允許檢查</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>憑證警告</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>是否要繼續?</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>檢視憑證...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>CertificateViewer</name>
    <message>
        <source>Certificate</source>
        <translation>憑證</translation>
    </message>
    <message>
        <source>General</source>
        <translation>一般</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>發給:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>此憑證的預期用途如下:</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>簽發者:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>有效期自:</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>憑證資訊</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>詳細資料</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>詳細資料:</translation>
    </message>
    <message>
        <source>Base64</source>
        <translation>Base64</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>網站 %1 正在嘗試從您的系統啟動虛擬私人網路 (VPN) 連線。</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>一律允許來自此網站的 VPN 連線</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>僅在此工作階段允許 VPN 連線</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>不允許 VPN 連線</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system&apos;s configuration.</source>
        <translation>網站 %1 正在嘗試檢查您的系統設定。</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - 安全性警告</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>是否要清理瀏覽器偏好設定?請關閉所有執行中的 Firefox 與 Chrome 瀏覽器以繼續:</translation>
    </message>
    <message>
        <source>QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application</source>
        <translation>Qt 版本低於需求。目前=%1,需求=%2 或更新版本。正在結束應用程式</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>說明</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>此伺服器的憑證不受信任。請與系統管理員聯絡。</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>結束</translation>
    </message>
    <message>
        <source> - Certificate Warning</source>
        <translation> - 憑證警告</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>由於下列原因,無法驗證網站 %1 的身分識別:</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>未指定的錯誤</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>沒有錯誤</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>找不到簽發者</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>無法解密憑證簽章</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>無法解碼簽發者公開金鑰</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>憑證簽章驗證失敗</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>憑證尚未生效</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>憑證已過期</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>憑證的「有效期起始」欄位無效</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>憑證的「有效期截止」欄位無效</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>憑證為自我簽署憑證</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>根憑證授權單位的憑證不受信任</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>無法取得本機簽發者憑證</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>無法驗證鏈結中的第一個憑證</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>憑證已被撤銷</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>無效的 CA 憑證</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>超過路徑長度限制</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>無效的用途</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>憑證不受信任</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>憑證已被拒絕</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>簽發者不符</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>簽發者序號不符</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>沒有伺服器憑證</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>主機名稱不符</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>不支援 SSL</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>憑證已被列入封鎖清單</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>所有應用程式原則</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>向遠端電腦證明您的身分識別</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>確保遠端電腦的身分識別</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>保護電子郵件訊息</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP 簽章</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>時間戳記</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>數位簽章</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>不可否認性</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>金鑰加密</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>資料加密</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>金鑰協議</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>憑證簽章</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL 簽章</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>僅加密</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>僅解密</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - 錯誤</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - 警告</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - 資訊</translation>
    </message>
    <message>
        <source>Your current network is vulnerable,Please change the network to establish the VPN</source>
        <translation>您目前的網路不安全,請變更網路以建立 VPN 連線。</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>應用程式更新失敗:%1。
 是否繼續使用舊版本?</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>不允許透過 HTTP 通訊,請使用 HTTPS。</translation>
    </message>
    <message>
        <source>Error occurred. Please relaunch network access resource from browser.</source>
        <translation>發生錯誤。請從瀏覽器重新啟動網路存取資源。</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1 已在另一個工作階段中連線至 %2</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>正在套用軟體更新版本 %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;注意:這將中斷所有工作階段並重新啟動應用程式。&lt;br&gt;注意:安裝後請重新整理瀏覽器。&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>有可用的軟體更新 %1。是否下載此更新?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>軟體更新簽章驗證失敗</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>更新失敗</translation>
    </message>
    <message>
        <source>Updates downloaded at %1. Do you want to install it? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: Please install appropriate package manually if native installer fail.&lt;br&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;br&gt;&lt;/font&gt;</source>
        <translation>更新已下載至 %1。是否安裝? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;注意:如果系統安裝程式失敗,請手動安裝對應的套件。&lt;br&gt;注意:這將中斷所有工作階段並重新啟動應用程式。&lt;br&gt;注意:安裝後請重新整理瀏覽器。&lt;br&gt;&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>正在更新端點檢查元件</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>正在下載 %1 更新 v%2</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Security Alert</source>
        <translation>セキュリティの警告</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system&apos;s configuration.</source>
        <translation>サイト [URL] がシステムの構成を検査しようとしています。</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>このサイトは信頼済みサイトの一覧にありません。</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>このサイトからの検査を常に許可する</translation>
    </message>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>このセッションのみ検査を許可する</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>検査を許可しない</translation>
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
        <translation>証明書の警告</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>続行しますか?</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>証明書の表示...</translation>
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
        <translation>証明書</translation>
    </message>
    <message>
        <source>General</source>
        <translation>全般</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>発行先:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>この証明書の目的:</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>発行者:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>有効期間:</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>証明書の情報</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>詳細</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>詳細:</translation>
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
        <translation>サイト %1 が、このシステムから仮想プライベート ネットワーク (VPN) 接続を開始しようとしています。</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>このサイトからの VPN 接続を常に許可する</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>このセッションに限り VPN 接続を許可する</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>VPN 接続を許可しない</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system&apos;s configuration.</source>
        <translation>サイト %1 がシステムの構成を検査しようとしています。</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - セキュリティの警告</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>ブラウザーの設定をクリーンアップしますか? 続行するには、実行中の Firefox と Chrome をすべて終了してください:</translation>
    </message>
    <message>
        <source>QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application</source>
        <translation>Qt のバージョンが要件を満たしていません。現在=%1、必要=%2 以上。アプリケーションを終了します</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>このサーバーの証明書は信頼されていません。システム管理者に問い合わせてください。</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source> - Certificate Warning</source>
        <translation> - 証明書の警告</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>次の理由により、サイト %1 の ID を確認できません:</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>不明なエラー</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>エラーなし</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>発行者が見つかりません</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>証明書の署名を復号できませんでした</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>発行者の公開キーをデコードできませんでした</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>証明書の署名を検証できませんでした</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>証明書はまだ有効ではありません</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>証明書の有効期限が切れています</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>証明書の有効期間の開始日が無効です</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>証明書の有効期間の終了日が無効です</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>証明書は自己署名されています</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>ルート証明機関の証明書は信頼されていません</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>ローカル発行者の証明書を取得できません</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>チェーンの最初の証明書を検証できません</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>証明書は失効しています</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>証明機関の証明書が無効です</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>パスの長さの制限を超えています</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>目的が無効です</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>証明書は信頼されていません</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>証明書は拒否されました</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>発行者が一致しません</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>発行者のシリアル番号が一致しません</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>サーバーの証明書がありません</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>ホスト名が一致しません</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>SSL はサポートされていません</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>証明書はブロックリストに登録されています</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>すべてのアプリケーション ポリシー</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>リモート コンピューターに ID を証明する</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>リモート コンピューターの ID を保証する</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>電子メール メッセージを保護する</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP 署名</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>タイム スタンプ</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>デジタル署名</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>否認防止</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>キーの暗号化</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>データの暗号化</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>キー アグリーメント</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>証明書の署名</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL 署名</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>暗号化のみ</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>復号のみ</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - エラー</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - 警告</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - 情報</translation>
    </message>
    <message>
        <source>Your current network is vulnerable,Please change the network to establish the VPN</source>
        <translation>現在のネットワークは安全ではありません。VPN 接続を確立するには、ネットワークを変更してください。</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>アプリケーションの更新に失敗しました: %1。
 以前のバージョンを引き続き使用しますか?</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>HTTP による通信は許可されていません。HTTPS を使用してください。</translation>
    </message>
    <message>
        <source>Error occurred. Please relaunch network access resource from browser.</source>
        <translation>エラーが発生しました。ブラウザーからネットワーク アクセス リソースを再起動してください。</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1 は別のセッションで既に %2 に接続しています</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>ソフトウェア更新 (バージョン %1) を適用しています&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;注: すべてのセッションが切断され、アプリケーションが再起動されます。&lt;br&gt;注: インストール後にブラウザーを更新してください。&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>ソフトウェア更新 %1 を利用できます。この更新をダウンロードしますか?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>ソフトウェア更新の署名を検証できませんでした</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>更新に失敗しました</translation>
    </message>
    <message>
        <source>Updates downloaded at %1. Do you want to install it? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: Please install appropriate package manually if native installer fail.&lt;br&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;br&gt;&lt;/font&gt;</source>
        <translation>更新プログラムを %1 にダウンロードしました。インストールしますか? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;注: システムのインストーラーが失敗した場合は、該当するパッケージを手動でインストールしてください。&lt;br&gt;注: すべてのセッションが切断され、アプリケーションが再起動されます。&lt;br&gt;注: インストール後にブラウザーを更新してください。&lt;br&gt;&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>エンドポイント検査コンポーネントを更新しています</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>%1 の更新 v%2 をダウンロードしています</translation>
    </message>
</context>
</TS>

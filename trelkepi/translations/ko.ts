<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Security Alert</source>
        <translation>보안 경고</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system&apos;s configuration.</source>
        <translation>사이트 [URL]에서 시스템 구성을 검사하려고 합니다.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>이 사이트는 신뢰할 수 있는 사이트 목록에 없습니다.</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>이 사이트의 검사를 항상 허용</translation>
    </message>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>이 세션에서만 검사 허용</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>검사 허용 안 함</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>경고</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>인증서 경고</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>계속하시겠습니까?</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>인증서 보기...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>경고</translation>
    </message>
</context>
<context>
    <name>CertificateViewer</name>
    <message>
        <source>Certificate</source>
        <translation>인증서</translation>
    </message>
    <message>
        <source>General</source>
        <translation>일반</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>발급 대상:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>이 인증서의 용도:</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>발급자:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>유효 기간:</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>인증서 정보</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>자세히</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>자세히:</translation>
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
        <translation>사이트 %1에서 이 시스템의 가상 사설망(VPN) 연결을 시작하려고 합니다.</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>이 사이트의 VPN 연결을 항상 허용</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>이 세션에서만 VPN 연결 허용</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>VPN 연결 허용 안 함</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system&apos;s configuration.</source>
        <translation>사이트 %1에서 시스템 구성을 검사하려고 합니다.</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - 보안 경고</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>브라우저 기본 설정을 정리하시겠습니까? 계속하려면 실행 중인 Firefox 및 Chrome 브라우저를 모두 닫으십시오.</translation>
    </message>
    <message>
        <source>QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application</source>
        <translation>Qt 버전이 요구 사항보다 낮습니다. 현재=%1, 필요=%2 이상. 응용 프로그램을 종료합니다.</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>이 서버의 인증서를 신뢰할 수 없습니다. 시스템 관리자에게 문의하십시오.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>종료</translation>
    </message>
    <message>
        <source> - Certificate Warning</source>
        <translation> - 인증서 경고</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>다음 이유로 사이트 %1의 ID를 확인할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>지정되지 않은 오류</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>오류 없음</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>발급자를 찾을 수 없음</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>인증서 서명을 해독하지 못했습니다</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>발급자 공개 키를 디코딩하지 못했습니다</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>인증서 서명을 확인하지 못했습니다</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>인증서가 아직 유효하지 않습니다</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>인증서가 만료되었습니다</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>인증서의 유효 기간 시작 필드가 잘못되었습니다</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>인증서의 유효 기간 종료 필드가 잘못되었습니다</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>인증서가 자체 서명되었습니다</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>루트 인증 기관 인증서를 신뢰할 수 없습니다</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>로컬 발급자 인증서를 가져올 수 없습니다</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>체인의 첫 번째 인증서를 확인할 수 없습니다</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>인증서가 해지되었습니다</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>잘못된 CA 인증서</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>경로 길이 제한을 초과했습니다</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>잘못된 용도</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>인증서를 신뢰할 수 없습니다</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>인증서가 거부되었습니다</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>발급자가 일치하지 않습니다</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>발급자 일련 번호가 일치하지 않습니다</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>서버 인증서가 없습니다</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>호스트 이름이 일치하지 않습니다</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>SSL이 지원되지 않습니다</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>인증서가 차단 목록에 있습니다</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>모든 응용 프로그램 정책</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>원격 컴퓨터에 사용자 ID 증명</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>원격 컴퓨터의 ID 보장</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>전자 메일 메시지 보호</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP 서명</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>타임스탬프</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>디지털 서명</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>부인 방지</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>키 암호화</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>데이터 암호화</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>키 교환</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>인증서 서명</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL 서명</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>암호화 전용</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>해독 전용</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - 오류</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - 경고</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - 정보</translation>
    </message>
    <message>
        <source>Your current network is vulnerable,Please change the network to establish the VPN</source>
        <translation>현재 네트워크는 안전하지 않습니다. VPN을 연결하려면 네트워크를 변경하십시오.</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>응용 프로그램을 업데이트하지 못했습니다: %1.
 이전 버전을 계속 사용하시겠습니까?</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>HTTP를 통한 통신은 허용되지 않습니다. HTTPS를 사용하십시오.</translation>
    </message>
    <message>
        <source>Error occurred. Please relaunch network access resource from browser.</source>
        <translation>오류가 발생했습니다. 브라우저에서 네트워크 액세스 리소스를 다시 시작하십시오.</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1이(가) 이미 다른 세션에서 %2에 연결되어 있습니다</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>소프트웨어 업데이트 버전 %1을(를) 적용하는 중&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;참고: 모든 세션의 연결이 끊기고 응용 프로그램이 다시 시작됩니다.&lt;br&gt;참고: 설치 후 브라우저를 새로 고치십시오.&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>소프트웨어 업데이트 %1을(를) 사용할 수 있습니다. 이 업데이트를 다운로드하시겠습니까?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>소프트웨어 업데이트의 서명을 확인하지 못했습니다</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>업데이트하지 못했습니다</translation>
    </message>
    <message>
        <source>Updates downloaded at %1. Do you want to install it? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: Please install appropriate package manually if native installer fail.&lt;br&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;br&gt;&lt;/font&gt;</source>
        <translation>업데이트를 %1에 다운로드했습니다. 설치하시겠습니까? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;참고: 시스템 설치 프로그램이 실패하면 해당 패키지를 직접 설치하십시오.&lt;br&gt;참고: 모든 세션의 연결이 끊기고 응용 프로그램이 다시 시작됩니다.&lt;br&gt;참고: 설치 후 브라우저를 새로 고치십시오.&lt;br&gt;&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>엔드포인트 검사 구성 요소를 업데이트하는 중</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>%1 업데이트 v%2 다운로드 중</translation>
    </message>
</context>
</TS>

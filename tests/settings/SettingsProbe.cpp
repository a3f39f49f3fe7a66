// Runs as a separate process so the persistence test sees what a real restart sees:
// "store" and "store-unsaved" change settings and exit, "show" loads and prints them.
#include <cstdio>
#include <cstring>

#include <gio/gio.h>
#include <giomm/init.h>

#include "settings/CAppSettings.h"
#include "settings/SettingNames.h"

namespace {

void _StoreSample(CAppSettings& s)
{
    s.SetFormatId(42);
    s.SetPort(PT_CLIENT, "127.0.0.1:4001");
    s.SetEditKeyFmt(EKF_DEC);
    MfPlusKey key;
    key.fill(0x5A);
    s.SetReadMfPKey(key);
    s.SetTransferCount(7);
    CardUID uid;
    uid.length = 3;
    uid.bytes[0] = 0x01;
    uid.bytes[1] = 0x02;
    uid.bytes[2] = 0x03;
    s.SetLastCard(CT_DALLAS, uid);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    Gio::init();
    CAppSettings s;
    s.Load();
    if (std::strcmp(argv[1], "store") == 0) {
        _StoreSample(s);
    } else if (std::strcmp(argv[1], "store-unsaved") == 0) {
        s.SetSaveTransferInfo(false);
        _StoreSample(s);
    } else if (std::strcmp(argv[1], "show") == 0) {
        std::printf("format-id=%ld\nport=%s %s\nedit-key-format=%s\nread-mfp-key=%s\ntransferred=%u\ncard=%u %s\n",
                    s.GetFormatId(), PortTypeToStr(s.GetPortType()).c_str(), s.GetPortName().c_str(),
                    EditKeyFormatToStr(s.GetEditKeyFmt()).c_str(),
                    MfPKeyToStr(s.GetCardReadSettings().mfpKey).c_str(), s.GetTransferCount(),
                    static_cast<unsigned>(s.GetLastCardType()), CardUidToStr(s.GetLastCardUid()).c_str());
    } else {
        return 2;
    }
    // GSettings writes asynchronously; without this the last changes may never reach the file.
    g_settings_sync();
    return 0;
}

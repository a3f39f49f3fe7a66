#include "ScanList.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "ScanWait.h"
#include "core/MyStatus.h"
#include "reader/pcsc/CCcidConnection.h"
#include "reader/search/CSearchThread.h"
#include "reader/search/ReaderText.h"

namespace {

/// Prints the list on the search thread, right after each change, so that none is merged or lost.
class CListPrinter {
public:
    explicit CListPrinter(CSearchThread& search) : m_Search(search) {}

    void OnNotify()
    {
        unsigned int bits = 0;
        m_Search.GetNMsgs(bits);
        if (!(bits & CSearchThread::ListChanged))
            return;
        std::vector<SReader> readers;
        m_Search.GetReaders(readers);
        for (const SReader& r : readers) {
            const char* word = ScanPortTypeWord(r.Type);
            const std::string status = r.Status == MY_OK ? std::string("OK") : get_my_error_text(r.Status);
            std::printf("reader\t%s\t%s\t%s\t%s\t%s\n", word ? word : "", r.PortName.c_str(),
                        GetPortListItem(r).c_str(), status.c_str(), r.Client.c_str());
        }
        std::printf("end\n");
        std::fflush(stdout);
    }

private:
    CSearchThread& m_Search;
};

} // namespace

int RunReaderList(const SScanArgs& args, const sigset_t& signals)
{
    CCcidConnection monitor;
    {
        CSearchThread search;
        search.SetCcidMonitor(&monitor);
        CListPrinter printer(search);
        search.SetOnNotify([&printer] { printer.OnNotify(); });
        search.SetAutoPollPort(true);
        search.SetSearchIP(args.searchIp);
        search.Start();
        WaitForEnd(signals, args.seconds);
        search.Stop();
    }
    return 0;
}

#include "ScanList.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "ScanWait.h"
#include "core/MyStatus.h"
#include "core/VisibleText.h"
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
            // Names and clients come from the network: a terminal must not act on what they hold.
            std::printf("reader\t%s\t%s\t%s\t%s\t%s\n", word ? word : "", VisibleText(r.PortName.raw()).c_str(),
                        VisibleText(GetPortListItem(r).raw()).c_str(), VisibleText(status).c_str(),
                        VisibleText(r.Client.raw()).c_str());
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

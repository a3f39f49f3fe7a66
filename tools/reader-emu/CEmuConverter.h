#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct SEmuConverterConfig {
    /// The model name it reports, e.g. "N640IP-ALL"; any name without blanks is accepted, so that
    /// models the program does not know can be tried as well.
    std::string model = "N640IP-ALL";
    std::string firmware = "3.2";
    int serial = 1234;
};

/// The model names KeySlate knows, for the help text.
extern const char* const kEmuConverterModels[];
extern const std::size_t kEmuConverterModelCount;

/// A network converter without its sockets: its answer to the discovery probe and the operator's
/// commands that change it. Not thread-safe; CConverterEmuServer serialises every call.
class CEmuConverter {
public:
    static constexpr std::size_t kLines = 2;
    /// The probe, with its terminating NUL: 12 bytes.
    static constexpr char kProbe[] = "SEEK N640IP";

    /// Throws std::invalid_argument for a model or firmware text that would break the answer.
    explicit CEmuConverter(const SEmuConverterConfig& config);

    /// True for exactly the 12 bytes of the probe; converters ignore anything else.
    static bool IsProbe(const uint8_t* data, std::size_t len);

    /// What a probe gets: nothing while silent. `ports` are the TCP ports of the lines (0: the
    /// line does not exist), `connected` the address of the host connected to each line ("" none);
    /// a line marked held reports its holder instead.
    std::optional<std::string> Answer(const std::array<uint16_t, kLines>& ports,
                                      const std::array<std::string, kLines>& connected) const;

    /// Runs one converter command (hold, release, lock, silent, answer, status); returns
    /// "ok ..." or "error: ...". `ports`/`connected` describe the lines as for Answer.
    std::string Execute(const std::vector<std::string>& words, const std::array<uint16_t, kLines>& ports,
                        const std::array<std::string, kLines>& connected);

    /// The host a line (0-based) is marked held by; empty when it is not.
    const std::string& HeldBy(std::size_t line) const { return m_HeldBy.at(line); }
    static bool IsCommand(const std::string& word);

private:
    SEmuConverterConfig m_Config;
    std::array<std::string, kLines> m_HeldBy;
    int m_Lock = 0;
    bool m_Silent = false;
    std::optional<std::string> m_CustomAnswer;
};

} // namespace emu

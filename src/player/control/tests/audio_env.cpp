// Every test of this executable that opens OpenAL gets openal-soft's wave
// writer as its device (configured before the library's first use), so that
// the PCM that left the device can be read back from a file. The file and
// the configuration are the process's own: CTest runs tests of this
// executable side by side, and each opens the device.
#include "player/control/tests/audio_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

struct AudioEnvironment {
    AudioEnvironment()
    {
        const std::string dir = std::filesystem::current_path().string();
        conf = dir + "/player_control_alsoft_" + std::to_string(getpid()) + ".conf";
        std::ofstream(conf) << "drivers = wave\n"
                               "frequency = 44100\n"
                               "channels = stereo\n"
                               "sample-type = int16\n"
                               "dither = false\n"
                               "output-limiter = false\n"
                               "[wave]\n"
                               "file = "
                            << audio_env::wave_path() << "\n";
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        setenv("ALSOFT_LOGLEVEL", "0", 1);
    }
    ~AudioEnvironment()
    {
        std::error_code ec;
        std::filesystem::remove(conf, ec);
        std::filesystem::remove(audio_env::wave_path(), ec);
    }
    std::string conf;
};
AudioEnvironment g_audio_environment;

} // namespace

std::string audio_env::wave_path()
{
    static const std::string path =
        std::filesystem::current_path().string() + "/player_control_out_" + std::to_string(getpid()) + ".wav";
    return path;
}

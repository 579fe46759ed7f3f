#include "support.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

// A scratch folder goes with everything in it whatever modes a test left on the folders inside,
// also for a user whom those modes bind (root passes them all, so the user nobody makes it).
TEST(Scratch, AFolderGoesWithFoldersClosedInside) {
    const int code = AsOtherUser([] {
        std::string path;
        {
            ScratchDir dir;
            path = dir.path();
            std::filesystem::create_directories(dir.file("locked/closed"));
            WriteFile(dir.file("locked/closed/m.data"), "model");
            WriteFile(dir.file("locked/m.data"), "model");
            if (chmod(dir.file("locked/closed").c_str(), 0) != 0 ||
                chmod(dir.file("locked").c_str(), 0555) != 0)
                return 3;
        }
        return FileExists(path) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace

// The items that setup makes.
#include "installer/setup_items.h"

#include <sys/stat.h>

#include <optional>

namespace {

// The three menu items of one program menu folder; the set drops duplicates when the same folder
// is both a machine choice and the per-user one.
void AddMenuItems(std::set<std::string>& items, const std::string& programs) {
    items.insert(GroupFolderItem(programs));
    items.insert(StartEntryItem(programs));
    items.insert(UninstallEntryItem(programs));
}

}  // namespace

// For example "/usr/share/applications" and "Quillon/" give "/usr/share/applications/Quillon/"; a
// folder already ending in '/' gets no second one.
std::string InFolder(const std::string& folder, const std::string& name) {
    return (folder.ends_with('/') ? folder : folder + "/") + name;
}

std::string GroupFolderItem(const std::string& programs) {
    return InFolder(programs, "Quillon/");
}

std::string StartEntryItem(const std::string& programs) {
    return InFolder(programs, "Quillon/Start Quillon.desktop");
}

std::string UninstallEntryItem(const std::string& programs) {
    return InFolder(programs, "Quillon/Uninstall Quillon.desktop");
}

std::string DesktopEntryItem(const std::string& desktop) {
    return InFolder(desktop, "Quillon.desktop");
}

std::set<std::string> ItemsSetupMayMake(const EnvironmentLookup& environment) {
    std::set<std::string> items;
    // All machine folders are listed, not only the one FindProgramsFolder would pick now, since
    // the one setup took depended on what existed and was writable when it ran.
    ProgramsFolderChoices menus = ListProgramsFolders(environment);
    for (const std::string& programs : menus.machine) {
        AddMenuItems(items, programs);
    }
    if (menus.user) {
        AddMenuItems(items, *menus.user);
    }
    if (std::optional<std::string> desktop = FindDesktopFolder(environment)) {
        items.insert(DesktopEntryItem(*desktop));
    }
    return items;
}

ItemState InspectItem(const std::string& path) {
    bool folder = path.ends_with('/');
    // lstat("name/") would follow a symbolic link named "name": look at the name itself.
    std::string name = folder && path.size() > 1 ? path.substr(0, path.size() - 1) : path;
    struct stat status {};
    // Any failure of lstat, not only a missing name, reads as Missing.
    if (lstat(name.c_str(), &status) != 0) {
        return ItemState::Missing;
    }
    // lstat does not follow links, so a link at an entry's path counts as that entry even when it
    // dangles.
    bool asLogged = folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
    return asLogged ? ItemState::AsLogged : ItemState::OtherKind;
}

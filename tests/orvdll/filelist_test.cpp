#include "filelist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vqueue.h"

namespace {

std::vector<std::string> names(FileList& list) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= list.numberOfElements(); ++i) out.emplace_back(list.elementAtPosition(i));
    return out;
}

TEST(VQueue, PositionsAreOneBasedAndRefusedOnesThrowTheList) {
    VQueue<int> list;
    EXPECT_EQ(list.numberOfElements(), 0);
    EXPECT_THROW(list.elementAtPosition(1), VQueue<int>*);
    try {
        list.deleteElement(1);
        FAIL();
    } catch (VQueue<int>* thrown) {
        EXPECT_EQ(thrown, &list);
    }

    int a = 1, b = 2, c = 3;
    list.addAsLast(a);
    list.addAsLast(b);
    list.addAsLast(c);
    EXPECT_EQ(&list.elementAtPosition(2), &b);
    list.elementAtPosition(2) = 20;  // the list hands out the caller's object, not a copy
    EXPECT_EQ(b, 20);
    for (int32_t refused : {0, 4, -1}) {
        EXPECT_THROW(list.elementAtPosition(refused), VQueue<int>*) << refused;
        EXPECT_THROW(list.deleteElement(refused), VQueue<int>*) << refused;
    }
    EXPECT_EQ(list.numberOfElements(), 3);

    EXPECT_EQ(list.deleteElement(2), 0);
    EXPECT_EQ(list.numberOfElements(), 2);
    EXPECT_EQ(&list.elementAtPosition(1), &a);
    EXPECT_EQ(&list.elementAtPosition(2), &c);
    EXPECT_EQ(b, 20);  // the element itself is untouched

    list.deleteElement(1);
    list.deleteElement(1);
    EXPECT_EQ(list.numberOfElements(), 0);
    EXPECT_THROW(list.elementAtPosition(1), VQueue<int>*);
    list.addAsLast(a);
    list.addAsLast(a);  // one object twice: two positions, one object
    EXPECT_EQ(&list.elementAtPosition(1), &list.elementAtPosition(2));

    // Appending after the last node or the only one was deleted goes where the chain now ends.
    list.deleteElement(2);
    list.addAsLast(b);
    list.deleteElement(1);
    list.deleteElement(1);
    list.addAsLast(c);
    list.addAsLast(b);
    EXPECT_EQ(list.numberOfElements(), 2);
    EXPECT_EQ(&list.elementAtPosition(1), &c);
    EXPECT_EQ(&list.elementAtPosition(2), &b);
}

class FileListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/filelist-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* f : {"ORVENG.DLL", "orvfra.dll", "other.txt", ".ORVHIDDEN.DLL", "sub/ORVNL.DLL"}) {
            std::string path = dir + "/" + f;
            if (std::string(f).find('/') != std::string::npos) mkdir((dir + "/sub").c_str(), 0755);
            std::ofstream(path) << "x";
        }
        mkdir((dir + "/ORVDIR.DLL").c_str(), 0755);
        symlink((dir + "/ORVENG.DLL").c_str(), (dir + "/ORVLINK.DLL").c_str());
        symlink((dir + "/missing").c_str(), (dir + "/ORVBROKEN.DLL").c_str());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(FileListTest, WildcardsMatchRegularFilesWithoutRegardToCaseSortedByName) {
    FileList list;
    EXPECT_EQ(list.loadfilespec((dir + "/ORV*.DLL").c_str()), 0);
    EXPECT_EQ(names(list),
              (std::vector<std::string>{dir + "/ORVENG.DLL", dir + "/ORVLINK.DLL", dir + "/orvfra.dll"}));

    FileList sub;
    EXPECT_EQ(sub.loadfilespec((dir + "/sub/orv?l.dll").c_str()), 0);
    EXPECT_EQ(names(sub), (std::vector<std::string>{dir + "/sub/ORVNL.DLL"}));

    FileList none;
    EXPECT_EQ(none.loadfilespec((dir + "/*.MOD").c_str()), 0);
    EXPECT_EQ(none.loadfilespec((dir + "/nowhere/*").c_str()), 0);
    EXPECT_EQ(none.numberOfElements(), 0);
}

TEST_F(FileListTest, BareWildcardsSearchTheCurrentDirectoryAndRepeatsAppendAgain) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    FileList list;
    list.loadfilespec("orvfra.*");
    list.loadfilespec("orvfra.*");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"orvfra.dll", "orvfra.dll"}));
}

TEST_F(FileListTest, ListFilesExpandEveryWordInOrder) {
    std::ofstream(dir + "/list") << dir << "/sub/*.DLL   " << dir << "/nothing*\n" << dir << "/other.*\n";
    FileList list;
    EXPECT_EQ(list.loadlist((dir + "/list").c_str()), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{dir + "/sub/ORVNL.DLL", dir + "/other.txt"}));
    EXPECT_EQ(list.loadlist((dir + "/no-such-list").c_str()), -1);
    EXPECT_EQ(list.numberOfElements(), 2);
}

TEST(FileList, AddfileKeepsItsOwnCopy) {
    FileList list;
    std::string name(300, 'n');  // beyond 254 characters: a name of any length is kept whole
    EXPECT_EQ(list.addfile(name.c_str()), 0);
    name[0] = 'x';
    EXPECT_EQ(std::string(list.elementAtPosition(1)), std::string(300, 'n'));
}

}  // namespace

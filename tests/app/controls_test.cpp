/*
 * Checks the rows of ControlTable, where the order matters as much as the contents: the tab order
 * is read from it, and each label must be followed at once by its control. Row finds a label by
 * its id, and the test then steps to the next row.
 */
#include <gtest/gtest.h>
#include "app/controls.h"
#include "core/state.h"

#include <string.h>
#include <vector>

// The bit of the Win32 style WS_TABSTOP.
enum { TAB_STOP = 0x10000 };

// The row with id 0 ends the table, so it is never returned; an unknown id gives null.
static const ControlRow *Row(int id)
{
    for (const ControlRow *row = ControlTable; row->id; row++)
        if (row->id == id)
            return row;
    return nullptr;
}

TEST(ControlTable, TabOrderAndLabelsBeforeTheirControls)
{
    std::vector<int> tabOrder, ids;
    for (const ControlRow *row = ControlTable; row->id; row++) {
        ids.push_back(row->id);
        if (row->style & TAB_STOP)
            tabOrder.push_back(row->id);
    }
    EXPECT_EQ(25u, ids.size());
    EXPECT_EQ((std::vector<int>{103, 104, 126, 128, 120, 121, 122, 123}), tabOrder);

    // The routing of reports depends on each label standing right before the
    // control it names.
    struct Pair {
        int label, control;
        const char *caption, *className;
        // The styles with 0x10000 are the three inputs that also appear in the tab order above;
        // the five fields with 0x880 are skipped by the Tab key.
        unsigned style;
    } pairs[] = {
        {102, 103, "&Firmware file:", "EDIT", 0x10080}, {125, 126, "&Link type:", "COMBOBOX", 0x10003},
        {127, 128, "Device &id:", "EDIT", 0x10080},     {111, 112, "Hardware:", "EDIT", 0x880},
        {130, 131, "Transceiver id:", "EDIT", 0x880},   {113, 114, "Bootloader:", "EDIT", 0x880},
        {115, 116, "Old firmware:", "EDIT", 0x880},     {117, 118, "New firmware:", "EDIT", 0x880},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.caption);
        const ControlRow *label = Row(p.label);
        ASSERT_NE(nullptr, label);
        EXPECT_STREQ("STATIC", label->className);
        EXPECT_EQ(0x4002u, label->style);
        EXPECT_STREQ(p.caption, label->text);
        // Reading label[1] stays inside the table even for a last label, because the end row
        // follows.
        EXPECT_EQ(p.control, label[1].id);
        EXPECT_STREQ(p.className, label[1].className);
        EXPECT_EQ(p.style, label[1].style);
    }
    EXPECT_EQ(LinkDisplayNames, Row(ID_LINK_TYPE)->list);
    EXPECT_STREQ("msctls_progress32", Row(ID_PROGRESS)->className);
}

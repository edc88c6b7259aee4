// The colours the program's screens are painted with, each named once; every painter takes
// them from here.
#pragma once

#include "platform/gdi.h"

// Text, the white pages and the white boxes.
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kWhite = RGB(255, 255, 255);
// Behind the rows of a list (the scrollers' background), the search history and the detail page.
const COLORREF kLightGrey = RGB(0xEF, 0xEF, 0xEF);
// The line between two rows: of a list, of the search history, above the related videos.
const COLORREF kSeparatorBlue = RGB(102, 186, 246);
// A list row while the stylus holds it.
const COLORREF kPressedRowBlue = RGB(163, 213, 250);
// The frame of a list row's thumbnail, and of the detail page's.
const COLORREF kThumbFrameBlue = RGB(0, 140, 240);
const COLORREF kDetailFrameBlue = RGB(0x03, 0x84, 0xC4);
// The related video chosen on the detail page.
const COLORREF kSelectedRelatedBlue = RGB(0xA3, 0xD6, 0xFA);
// The border of the start-up screen and of the wait dialog.
const COLORREF kEdgeBlue = RGB(0x33, 0x99, 0xFF);
// The strip behind the four tabs.
const COLORREF kTabBarBlue = RGB(0x8B, 0xCC, 0xED);
// The channel, ranking and search pages.
const COLORREF kPageBlue = RGB(0x2C, 0x5B, 0x81);
// A ranking's period tabs other than the current one.
const COLORREF kPeriodTabBlue = RGB(0xD1, 0xE9, 0xFC);
// The skin's main colour; the frame of the search box.
const COLORREF kMainBlue = RGB(0, 0x44, 0x75);
// The search history below its rows.
const COLORREF kHistoryFootBlue = RGB(0xD8, 0xE6, 0xF2);
// The scroll bar of a list: its edge and its bar.
const COLORREF kScrollEdgeGrey = RGB(102, 102, 102);
const COLORREF kScrollBarGrey = RGB(206, 206, 206);

#pragma once

#include "ui/shell/app_section.h"

class QWidget;

namespace tallymed {

class AppState;
class CartController;
class ShellNavigator;

// Creates the screen of one section; the shell calls it every time a section is selected and
// deletes the previous screen, so a screen keeps nothing across switches beyond what the
// controller holds.
//
// Plugging in a section screen is a one-line change in the switch of section_screens.cpp:
//
//     case AppSection::products:
//         return new ProductsScreen(state, parent);
//
// Screens that link to other sections (the dashboard, the settings screen) also take
// `navigator`. A section without a screen yet shows an empty state saying so.
//
// `registerCart`, when given, is the cart the register rings up into: the shell keeps it for the
// signed-in session, so the sale survives a visit to another section. Without it the register
// makes a cart of its own.
QWidget* createSectionScreen(AppSection section, AppState& state, ShellNavigator& navigator, QWidget* parent,
                             CartController* registerCart = nullptr);

// The stand-in of a section whose screen is not part of this build yet.
QWidget* createUnavailableSectionScreen(AppSection section, QWidget* parent);

} // namespace tallymed

// Interface-file factories of the screen areas: a screen made with the
// services value of its area (handed over with setServices before it loads),
// and a navigation-controller scene whose root such a factory makes.
#pragma once

#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>

#include <memory>

template <class Screen, class Services>
ui::Storyboard::Factory servicedScreen(const Services& services) {
    return [services] {
        auto screen = std::make_shared<Screen>();
        screen->setServices(services);
        return std::static_pointer_cast<ui::ViewController>(screen);
    };
}

// A push segue from `Source` to a new `Destination` made with `services`.
template <class Source, class Destination, class Services>
void pushServiced(ui::Storyboard& storyboard, const QString& identifier, const Services& services) {
    storyboard.addSegue(typeid(Source), identifier, ui::Segue::Kind::Push,
                        servicedScreen<Destination>(services));
}

inline void addNavigationScene(ui::Storyboard& storyboard, const QString& identifier, ui::Storyboard::Factory makeRoot) {
    auto* board = &storyboard;
    storyboard.addScene(identifier, [board, makeRoot = std::move(makeRoot)] {
        auto root = makeRoot();
        root->setStoryboard(board->shared_from_this());
        return std::static_pointer_cast<ui::ViewController>(std::make_shared<ui::NavigationController>(root));
    });
}

#pragma once

#include <QHash>

#include <functional>
#include <memory>
#include <typeindex>

// The shared objects every screen reaches by their type: plain values registered as they
// are, and models created lazily by a factory on their first read.
class SharedModels {
public:
    template <class T>
    static void registerValue(std::shared_ptr<T> value)
    {
        Slot slot;
        slot.instance = value;
        registry()[std::type_index(typeid(T))] = std::move(slot);
    }

    template <class T>
    static void registerLazy(std::function<std::shared_ptr<T>()> factory)
    {
        Slot slot;
        slot.factory = [factory] { return std::static_pointer_cast<void>(factory()); };
        registry()[std::type_index(typeid(T))] = std::move(slot);
    }

    // The registered object, created on this first read if it is lazy; nullptr if unknown.
    template <class T>
    static T *read()
    {
        auto it = registry().find(std::type_index(typeid(T)));
        if (it == registry().end())
            return nullptr;
        if (!it->instance && it->factory)
            it->instance = it->factory();
        return static_cast<T *>(it->instance.get());
    }

    template <class T>
    static bool isCreated()
    {
        auto it = registry().find(std::type_index(typeid(T)));
        return it != registry().end() && it->instance != nullptr;
    }

    // Releases everything (the application is gone; tests start again).
    static void clear() { registry().clear(); }

private:
    struct Slot {
        std::shared_ptr<void> instance;
        std::function<std::shared_ptr<void>()> factory;
    };
    static QHash<std::type_index, Slot> &registry()
    {
        static QHash<std::type_index, Slot> s;
        return s;
    }
};

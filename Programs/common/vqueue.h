// VQueue<T>: the one list the player side uses. A singly linked chain of the *addresses* of caller
// objects, 1-based positions, no ownership of the objects. A refused position throws the list's own
// address. Lists are short (a few dozen entries), so every append and look-up walks the chain.
#ifndef ORV_VQUEUE_H
#define ORV_VQUEUE_H

#include <cstdint>

template <typename T>
class VQueue {
  public:
    struct individual {
        individual* next;
        T* element;
        explicit individual(T& e) : next(nullptr), element(&e) {}
    };

    VQueue() : count(0), first(nullptr) {}
    // A copy would share the chain, and deleting through one copy would leave the other dangling.
    VQueue(const VQueue&) = delete;
    VQueue& operator=(const VQueue&) = delete;
    // The nodes are the list's own; the listed objects stay the caller's.
    ~VQueue() {
        while (first != nullptr) {
            individual* next = first->next;
            delete first;
            first = next;
        }
    }

    void addAsLast(T& element) {
        // The node exists before anything changes, so a failed allocation leaves the list as it was.
        individual* node = new individual(element);
        individual** link = &first;
        while (*link != nullptr) link = &(*link)->next;
        *link = node;
        ++count;
    }

    int32_t numberOfElements() const { return count; }

    T& elementAtPosition(int32_t position) {
        // Negative positions are refused like 0: no caller uses them, and they would otherwise
        // silently yield the first element.
        if (first == nullptr || position <= 0 || position > count) throw this;
        individual* node = first;
        for (int32_t i = 1; i < position && node->next != nullptr; ++i) node = node->next;
        return *node->element;
    }

    int32_t deleteElement(int32_t position) {
        if (position <= 0 || position > count) throw this;
        individual** link = &first;
        for (int32_t i = 1; i < position && *link != nullptr; ++i) link = &(*link)->next;
        individual* node = *link;
        *link = node->next;
        delete node;
        --count;
        return 0;
    }

  private:
    int32_t count;
    individual* first;
};

#endif

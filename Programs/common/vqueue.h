// VQueue<T>: the one list the player side uses. A singly linked chain of the *addresses* of caller
// objects, 1-based positions, no ownership of the objects. A refused position throws the list's own
// address. The list keeps its last node, so appending takes the same time however long it grows (a
// file list can hold hundreds of thousands of names); a look-up walks the chain from the start.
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

    VQueue() : count(0), first(nullptr), last(nullptr) {}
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
        (last != nullptr ? last->next : first) = node;
        last = node;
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
        individual* before = nullptr;
        individual* node = first;
        for (int32_t i = 1; i < position; ++i) {
            before = node;
            node = node->next;
        }
        (before != nullptr ? before->next : first) = node->next;
        if (node == last) last = before;
        delete node;
        --count;
        return 0;
    }

  private:
    int32_t count;  // the length of the chain from `first`
    individual* first;
    individual* last;  // the node whose `next` is null; null when the list is empty
};

#endif

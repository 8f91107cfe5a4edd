#pragma once

// The union-find of the labelling and of the tiles' merge: entry l is 0 while
// l is a root, else a smaller element of its set, so that every root is the
// smallest element of its set and an array that is zero when mapped is a
// forest of single elements without a write. Element 0 is never in a set.

#include <type_traits>

// The root of `element`'s set. Path halving: each visited entry skips to its
// grandparent, which keeps the chains short without a second walk (Tarjan and
// van Leeuwen, "Worst-case analysis of set union algorithms", JACM 31(2),
// 1984).
template <typename T>
T findRoot(T* table, T element)
{
    static_assert(std::is_integral<T>::value, "elements are integers");
    for (;;)
    {
        const T parent = table[element];
        if (parent == 0)
            return element;
        const T grandparent = table[parent];
        if (grandparent == 0)
            return parent;
        table[element] = grandparent;
        element = grandparent;
    }
}

// Joins the set of `element` to that of `root`, a root; returns the root of
// both, the smaller one.
template <typename T>
T joinToRoot(T* table, T element, T root)
{
    const T other = findRoot(table, element);
    if (other < root)
    {
        table[root] = other;
        return other;
    }
    if (other > root)
        table[other] = root;
    return root;
}

// Joins the sets of two elements.
template <typename T>
void joinSets(T* table, T a, T b)
{
    joinToRoot(table, a, findRoot(table, b));
}

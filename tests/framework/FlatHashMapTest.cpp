#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "framework/FlatHashMap.h"

namespace tessaron {

namespace {

// Every key lands in one of few home slots: runs of keys that wrapped around
// the end of the array, and erasures in their middle.
struct TCollidingHash {
  size_t operator()(uint64_t iKey) const noexcept { return size_t(iKey % 3) * 7; }
};

template <class Map>
void ExpectSame(const Map& iMap, const std::map<int64_t, int>& iModel) {
  ASSERT_EQ(iMap.Size(), iModel.size());
  for (const auto& [key, value] : iModel) {
    const int* found = iMap.Find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value) << key;
  }
  size_t visited = 0;
  iMap.ForEach([&](int64_t iKey, int iValue) {
    ++visited;
    auto it = iModel.find(iKey);
    ASSERT_NE(it, iModel.end()) << iKey;
    EXPECT_EQ(it->second, iValue);
  });
  EXPECT_EQ(visited, iModel.size());
}

// Random inserts and erasures answer what an ordered map answers, with a
// hash that spreads and with one that piles keys up.
template <class Map>
void RunAgainstModel(int iKeyRange) {
  Map map;
  std::map<int64_t, int> model;
  std::mt19937 random(17);
  for (int step = 0; step < 20000; ++step) {
    const int64_t key = int64_t(random() % uint32_t(iKeyRange)) - iKeyRange / 4;
    if (random() % 3 == 0) {
      EXPECT_EQ(map.Erase(key), model.erase(key) == 1) << key;
    } else {
      auto [value, made] = map.TryEmplace(key);
      EXPECT_EQ(made, model.count(key) == 0) << key;
      *value = step;
      model[key] = step;
    }
    EXPECT_EQ(map.Find(key) != nullptr, model.count(key) == 1) << key;
    if (step % 997 == 0) ExpectSame(map, model);
  }
  ExpectSame(map, model);
  for (const auto& [key, value] : model) EXPECT_TRUE(map.Erase(key));
  EXPECT_TRUE(map.Empty());
  EXPECT_EQ(map.Find(0), nullptr);
}

TEST(FlatHashMapTest, AnswersAsAnOrderedMapDoes) {
  RunAgainstModel<TFlatHashMap<int64_t, int>>(5000);
  RunAgainstModel<TFlatHashMap<int64_t, int, TCollidingHash>>(300);
}

TEST(FlatHashMapTest, GrowsAndMovesWithItsValues) {
  TFlatHashMap<int64_t, int> map;
  map.Reserve(100);
  for (int i = 0; i < 1000; ++i) map[i * 1000003LL] = i;
  TFlatHashMap<int64_t, int> moved(std::move(map));
  EXPECT_TRUE(map.Empty());
  ASSERT_EQ(moved.Size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(*moved.Find(i * 1000003LL), i);
  moved.Clear();
  EXPECT_EQ(moved.Find(0), nullptr);
  moved[5] = 6;
  EXPECT_EQ(moved[5], 6);
}

}  // namespace

}  // namespace tessaron

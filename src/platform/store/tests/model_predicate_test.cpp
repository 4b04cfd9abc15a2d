/*
 * Checks the two kinds of text the object store parses: entity models written as JSON, and
 * predicates written as a format with arguments. The good model comes from the shared fixture,
 * while version hashes and refusals use short JSON texts written in place. A refusal has one shape
 * throughout: a null result together with an error whose code names the kind of input that was
 * turned down. No test here opens a store.
 */
#include <gtest/gtest.h>

#include "platform/store/store_error.h"
#include "store_fixture.h"

using namespace platform;
using store_test::kModelJSON;
using store_test::testModel;

TEST(ManagedObjectModel, EntityTreeAttributesAndColumns) {
    auto model = testModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name(), "TestModel");
    // Pins the length but not the text, so editing the fixture model does not break this line.
    EXPECT_EQ(model->versionHash().size(), 40u);

    const EntityDescription *record = model->entity("Record");
    const EntityDescription *online = model->entity("Online");
    const EntityDescription *local = model->entity("Local");
    // The pointers are dereferenced from here on, so an entity that cannot be found has to end the
    // test now.
    ASSERT_TRUE(record && online && local);
    EXPECT_TRUE(record->isAbstract());
    EXPECT_TRUE(online->isKindOfEntity(*record));
    EXPECT_TRUE(online->isKindOfEntity(*model->entity("Base")));
    EXPECT_FALSE(record->isKindOfEntity(*online));
    // Compares addresses: the root must be the very description the model holds, not an equal
    // copy. Online reaches it in two steps, through Record.
    EXPECT_EQ(&online->rootEntity(), model->entity("Base"));
    // Counts Record itself plus Online and Local, 1 + 2 = 3. Base is above it and Batch is
    // unrelated.
    EXPECT_EQ(record->selfAndDescendants().size(), 3u);

    // Inherited attributes first; a name shared by two siblings is one column.
    ASSERT_EQ(online->attributes().size(), 7u);
    // The seven are one from Base, three from Record and three of Online's own. Base is the
    // furthest ancestor, so its title takes index 0.
    EXPECT_EQ(online->attributes()[0]->name, "title");
    EXPECT_EQ(online->attribute("movieID")->column, local->attribute("movieID")->column);
    // Lookup stays within an entity and its ancestors: upload is declared by Online, so its
    // sibling answers null.
    EXPECT_EQ(local->attribute("upload"), nullptr);
    // Base and Batch are the two entities without a parent.
    EXPECT_EQ(model->rootEntities().size(), 2u);
}

TEST(ManagedObjectModel, VersionFollowsTheCanonicalFormOnly) {
    // Spacing and member order do not change the version; kinds, indexes,
    // names and entity order do.
    auto base = ManagedObjectModel::fromJSON(R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"text"}]}]})");
    // Besides spacing and order, this text spells out "abstract": false, so a default that is
    // written down must hash like one that is left out.
    auto respaced = ManagedObjectModel::fromJSON(
        "{ \"entities\" : [ { \"attributes\": [ {\"kind\":\"text\", \"name\":\"x\"} ], \"name\" : \"A\", \"abstract\": false } ],\n \"name\": \"M\" }");
    // This model and the next two differ from base in a single respect, so an equal hash points
    // straight at the part that was ignored.
    auto kind = ManagedObjectModel::fromJSON(R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"integer64"}]}]})");
    auto index = ManagedObjectModel::fromJSON(
        R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"text"}],"indexes":[["x"]]}]})");
    auto renamed = ManagedObjectModel::fromJSON(R"({"name":"N","entities":[{"name":"A","attributes":[{"name":"x","kind":"text"}]}]})");
    ASSERT_TRUE(base && respaced && kind && index && renamed);
    EXPECT_EQ(base->versionHash(), respaced->versionHash());
    EXPECT_NE(base->versionHash(), kind->versionHash());
    EXPECT_NE(base->versionHash(), index->versionHash());
    EXPECT_NE(base->versionHash(), renamed->versionHash());
}

TEST(ManagedObjectModel, InvalidDescriptionsAreRefusedWithAReason) {
    // The table below stores a pointer into this string, so it must live until the loop is done.
    const std::string nested(1100, '['); // deeper than the reader goes
    // The cases run from unusable text to broken rules. A parent has to be listed before its
    // child, so B before A is refused. Siblings may share an attribute name only with the same
    // kind: x as text in B and as double in C fails, whereas movieID in the fixture passes.
    const char *cases[] = {
        "",
        "[]",
        nested.c_str(),
        R"({"name":"M"})",
        R"({"name":"","entities":[{"name":"A"}]})",
        R"({"name":"M","entities":[]})",
        R"({"name":"M","entities":[{"name":"A b"}]})",
        R"({"name":"M","entities":[{"name":"Z_META"}]})",
        R"({"name":"M","entities":[{"name":"A"},{"name":"A"}]})",
        R"({"name":"M","entities":[{"name":"B","parent":"A"},{"name":"A"}]})",
        R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"date"}]}]})",
        R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x\"; DROP","kind":"text"}]}]})",
        R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"text"},{"name":"x","kind":"text"}]}]})",
        R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"text"}]},{"name":"B","parent":"A","attributes":[{"name":"x","kind":"text"}]}]})",
        R"({"name":"M","entities":[{"name":"A"},{"name":"B","parent":"A","attributes":[{"name":"x","kind":"text"}]},{"name":"C","parent":"A","attributes":[{"name":"x","kind":"double"}]}]})",
        R"({"name":"M","entities":[{"name":"A","attributes":[{"name":"x","kind":"text"}],"indexes":[["y"]]}]})",
        R"({"name":"M","entities":[{"name":"A","color":"red"}]})",
    };
    for (const char *json : cases) {
        // A fresh pointer per case keeps an error left by the previous text from satisfying the
        // checks.
        ErrorPtr error;
        EXPECT_FALSE(ManagedObjectModel::fromJSON(json, &error)) << json;
        ASSERT_TRUE(error) << json;
        EXPECT_EQ(error->domain(), kStoreErrorDomain);
        EXPECT_EQ(error->code(), kStoreErrorInvalidModel) << json;
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    ErrorPtr error;
    // A file that cannot be read reports the same code as a file with a bad description.
    EXPECT_FALSE(ManagedObjectModel::withContentsOfFile("/nonexistent/model.momd", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreErrorInvalidModel);
}

TEST(Predicate, GrammarTable) {
    struct Case {
        const char *format;
        std::vector<Value> args;
        // Zero is free to mark a refusal because a predicate without comparisons is itself
        // refused, as the first two zero rows show.
        size_t comparisons; // 0: refused
    };
    // Accepted rows show that spacing around == is optional, that AND may be lower case, that %@
    // takes nil and that %d takes a boolean. A literal, a parenthesis, a dotted key or another
    // operator is refused, and so is %@AND without a space between.
    const Case cases[] = {
        {"movieID == %@ AND location == %d", {Value(5), Value(1)}, 2},
        {"location == %d AND movieID == %@ ", {Value(1), Value("5")}, 2},
        {"movieID == %@ AND episodeIndex == %@ AND location == %d", {Value(5), Value(2), Value(1)}, 3},
        {"a==%d", {Value(1)}, 1},
        {"  a   ==   %@   and   b == %d  ", {Value(), Value(true)}, 2},
        {"upload == %@", {Value(false)}, 1},
        {"", {}, 0},
        {"   ", {}, 0},
        {"movieID = %@", {Value(5)}, 0},
        {"movieID == %@ OR location == %d", {Value(5), Value(1)}, 0},
        {"movieID == 5", {}, 0},
        {"movieID >= %d", {Value(5)}, 0},
        {"movieID == %@ AND", {Value(5)}, 0},
        {"movieID == %@AND location == %d", {Value(5), Value(1)}, 0},
        {"%@ == movieID", {Value(5)}, 0},
        {"movieID == %s", {Value("5")}, 0},
        {"(movieID == %@)", {Value(5)}, 0},
        {"movie.ID == %@", {Value(5)}, 0},
        {"movieID == %@ AND location == %d", {Value(5)}, 0},                   // too few
        {"movieID == %@", {Value(5), Value(1)}, 0},                            // too many
        {"location == %d", {Value("1")}, 0},                                   // %d takes a number
        {"location == %d", {Value(1.5)}, 0},
        {"movieID == %@", {Value(Array{Value(1)})}, 0},                         // not a number or text
    };
    for (const Case &c : cases) {
        ErrorPtr error;
        PredicatePtr p = Predicate::withFormat(c.format, c.args, &error);
        if (c.comparisons) {
            ASSERT_TRUE(p) << c.format << ": " << (error ? error->description() : "");
            EXPECT_EQ(p->comparisons().size(), c.comparisons) << c.format;
        } else {
            EXPECT_FALSE(p) << c.format;
            ASSERT_TRUE(error) << c.format;
            EXPECT_EQ(error->code(), kStoreErrorInvalidPredicate) << c.format;
        }
    }
    // Comparisons keep the order of the text and pair with the arguments by position: location
    // gets 1, movieID gets "5", which stays text.
    auto p = Predicate::withFormat("location == %d AND movieID == %@ ", {Value(1), Value("5")});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->comparisons()[0].key, "location");
    EXPECT_EQ(p->comparisons()[1].argument, Value("5"));
}

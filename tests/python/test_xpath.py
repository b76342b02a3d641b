"""xpath: path texts turned into optics, seen through view, view-all, over
and sett, and every failure of the path parser as Python sees it."""

import pytest

from helpers import assert_error, gc_stress, kw


def xpath(path):
    """Source text of a call of xpath on path."""
    escaped = path.replace("\\", "\\\\").replace('"', '\\"')
    return f'(xpath "{escaped}")'


def m(**entries):
    """A map with keyword keys, as results reach Python."""
    return {kw(key): value for key, value in entries.items()}


USERS = (
    '{:users [{:name "ann" :age 30 :role "admin"}'
    ' {:name "bob" :age 15 :role :admin}'
    ' {:name "cy" :age 18}]}'
)


def users(ann, bob, cy):
    """USERS with the three names given."""
    return m(
        users=[
            m(name=ann, age=30, role="admin"),
            m(name=bob, age=15, role=kw("admin")),
            m(name=cy, age=18),
        ]
    )


TASKS = "{:tasks [{:id 1 :done true} {:id 2 :done false} {:id 3} {:id 4 :done nil}]}"


def tasks(ids, first_done, second_done):
    """TASKS with the ids and the first two done entries given."""
    a, b, c, d = ids
    return m(
        tasks=[m(id=a, done=first_done), m(id=b, done=second_done), m(id=c), m(id=d, done=None)]
    )


ITEMS = "{:items [10 20 30 40]}"
# Depth first, the second map is found before the third.
SEARCH = '[{:id 1 :v "x"} [{:id 42 :v "y"}] {:id 42 :v "z"}]'


def search_result(found):
    """SEARCH with the v entry of the map the search finds set to found."""
    return [m(id=1, v="x"), [m(id=42, v=found)], m(id=42, v="z")]


# Names at several depths, beside values a name step does not apply to.
DEEP = '[{:name "a"} [{:name "b" :kids [{:name "c"}]}] 3 nil {:other 1}]'


def deep(a, b, c):
    """DEEP with its three names given."""
    return [m(name=a), [m(name=b, kids=[m(name=c)])], 3, None, m(other=1)]


READS = [
    # the whole value, names, and text after a complete step
    ("view", "/", "[1 2]", [1, 2]),
    ("view", "//", "[1 2]", [1, 2]),
    ("view", "/   ", "[1 2]", [1, 2]),
    ("view-all", "/", "[1 2]", [[1, 2]]),
    ("view", "/a", "{:a 1}", 1),
    ("view", "/a/b", "{:a {:b 2}}", 2),
    ("view", "/a//b", "{:a {:b 2}}", 2),
    ("view", "/a/b/", "{:a {:b 2}}", 2),
    ("view", "  / a / b ", "{:a {:b 2}}", 2),
    ("view", "/a b", "{:a 1 :b 2}", 1),
    ("view", "/a[:x][:y]", "{:a {:x 1}}", m(x=1)),
    ("view", "/missing", "{:a 1}", None),
    ("view", "/**name", "[1]", [1]),
    # comparisons: ordering numerically, = and != by equality
    ("view-all", "/users/*[.age>=18]/name", USERS, ["ann", "cy"]),
    ("view", "/users/*[.age>=18]/name", USERS, "ann"),
    ("view-all", "/users/*[ .age > 18 ]/name", USERS, ["ann"]),
    ("view-all", "/users/*[.age<18]/name", USERS, ["bob"]),
    ("view-all", "/users/*[.age<=18]/name", USERS, ["bob", "cy"]),
    ("view-all", "/users/*[.age=18]/name", USERS, ["cy"]),
    ("view-all", "/users/*[.age!=18]/name", USERS, ["ann", "bob"]),
    ("view-all", "/users/*[.role=admin]/name", USERS, ["ann"]),
    ("view-all", '/users/*[.role="admin"]/name', USERS, ["ann"]),
    ("view-all", "/users/*[.role!=admin]/name", USERS, ["bob", "cy"]),
    ("view-all", "/users/*[.role>1]/name", USERS, []),
    ("view-all", "/*[.x>=-.5]/x", "[{:x -1} {:x -0.5} {:x 0}]", [-0.5, 0]),
    ("view-all", "/*[.x<5.]/x", "[{:x 4.5} {:x 5} {:x 6}]", [4.5]),
    ("view-all", "/*[.x=true]/x", '[{:x true} {:x "true"}]', ["true"]),
    ("view-all", "/*[.x=nil]/x", '[{:x nil} {:x "nil"}]', ["nil"]),
    # view folds: the first element, then the test, which fails here
    ("view", "/users/*[.age<18]/name", USERS, None),
    # entries present and truthy, or absent, nil or false
    ("view-all", "/users/*[:role]/name", USERS, ["ann", "bob"]),
    ("view-all", "/users/*[!:role]/name", USERS, ["cy"]),
    ("view-all", "/tasks/*[:done]/id", TASKS, [1]),
    ("view-all", "/tasks/*[!:done]/id", TASKS, [2, 3, 4]),
    ("view-all", "/tasks/*[!:done]", TASKS, [m(id=2, done=False), m(id=3), m(id=4, done=None)]),
    # indices and slices, with and without a predicate
    ("view", "/items/-1", ITEMS, 40),
    ("view", "/items/0", ITEMS, 10),
    ("view", "/items/4", ITEMS, None),
    ("view", "/items/-5", ITEMS, None),
    ("view-all", "/items/1:3", ITEMS, [20, 30]),
    ("view", "/items/1:3", ITEMS, 20),
    ("view-all", "/items/:2", ITEMS, [10, 20]),
    ("view-all", "/items/-2:", ITEMS, [30, 40]),
    ("view-all", "/items/:", ITEMS, [10, 20, 30, 40]),
    ("view-all", "/items/-9:9", ITEMS, [10, 20, 30, 40]),
    ("view-all", "/items/3:1", ITEMS, []),
    ("view-all", "/users/1:/name", USERS, ["bob", "cy"]),
    ("view-all", "/users/0:2[.age>18]/name", USERS, ["ann"]),
    ("view-all", "/users/1[.age>18]/name", USERS, []),
    ("view", "/users/-1/name", USERS, "cy"),
    # map keys and values
    ("view-all", "/cfg/@keys", "{:cfg {:a 1}}", [kw("a")]),
    ("view-all", "/cfg/@", "{:cfg {:a 1}}", [1]),
    ("view", "/cfg/@vals", "{:cfg {:a 1}}", 1),
    # search, depth first from the value itself
    ("view", "/#id=42", SEARCH, m(id=42, v="y")),
    ("view-all", "/#id=42", SEARCH, [m(id=42, v="y")]),
    ("view", "/#id=42/v", SEARCH, "y"),
    ("view", "/#id=1/v", SEARCH, "x"),
    ("view", "/#id=99", SEARCH, None),
    ("view-all", "/#id=99", SEARCH, []),
    ("view", "/#v=z/id", SEARCH, 42),
    ("view", '/#v="z"/id', SEARCH, 42),
    ("view", '/#v="y', SEARCH, m(id=42, v="y")),
    ("view", "/#id=42/v", '{:id 42 :v 1 :in [{:id 42 :v 2}]}', 1),
    # every name at any depth
    ("view-all", "/**/name", DEEP, ["a", "b", "c"]),
    ("view-all", "/**/kids/*/name", DEEP, ["c"]),
    ("view-all", "/**", "[1 [2]]", [[1, [2]], 1, [2], 2]),
    # names in other scripts; no-break space ends a name
    ("view", "/x²", '(assoc {} (keyword "x²") 1)', 1),
    ("view", "/名前/αβ", '(assoc {} (keyword "名前") (assoc {} (keyword "αβ") 2))', 2),
    ("view", "/a\u00a0b", "{:a 1}", 1),
    ("view", "/is-ok?_1", "{:is-ok?_1 7}", 7),
]


@pytest.mark.parametrize("op,path,data,expected", READS)
def test_read(engine, op, path, data, expected):
    assert engine.eval(f"({op} {xpath(path)} {data})") == expected


WRITES = [
    ("over", "/", "count", "[1 2]", 2),
    ("sett", "/", "5", "[1 2]", 5),
    ("over", "/a/b", "inc", "{:a {:b 1}}", m(a=m(b=2))),
    ("sett", "/a/b", "1", "nil", m(a=m(b=1))),
    # only the elements that pass the predicate change
    ("over", "/users/*[.age>=18]/name", "upper-case", USERS, users("ANN", "bob", "CY")),
    ("sett", "/users/*[.age>=18]/name", '"X"', USERS, users("X", "bob", "X")),
    ("sett", "/users/*[.role=admin]/name", '"X"', USERS, users("X", "bob", "cy")),
    ("over", "/tasks/*[!:done]/id", "inc", TASKS, tasks([1, 3, 4, 5], True, False)),
    ("sett", "/tasks/*[:done]/done", "false", TASKS, tasks([1, 2, 3, 4], False, False)),
    # indices and slices
    ("over", "/items/-1", "inc", ITEMS, m(items=[10, 20, 30, 41])),
    ("over", "/items/9", "inc", ITEMS, m(items=[10, 20, 30, 40])),
    ("sett", "/items/1:3", "0", ITEMS, m(items=[10, 0, 0, 40])),
    ("sett", "/items/-2:", "0", ITEMS, m(items=[10, 20, 0, 0])),
    ("over", "/items/:", "inc", ITEMS, m(items=[11, 21, 31, 41])),
    ("over", "/items/*", "inc", ITEMS, m(items=[11, 21, 31, 41])),
    # map values and keys
    ("over", "/cfg/@", "inc", "{:cfg {:a 1 :b 2}}", m(cfg=m(a=2, b=3))),
    ("over", "/cfg/@keys", "name", "{:cfg {:a 1}}", m(cfg={"a": 1})),
    # a search rewrites only the value it finds
    ("over", "/#id=42/v", "upper-case", SEARCH, search_result("Y")),
    ("sett", "/#id=42/v", '"Y"', SEARCH, search_result("Y")),
    ("sett", "/#id=42", "{:id 42 :v 0}", SEARCH, search_result(0)),
    ("over", "/#id=99", "inc", SEARCH, search_result("y")),
    # through every depth, only where the name is an entry
    ("over", "/**/name", "upper-case", DEEP, deep("A", "B", "C")),
    ("sett", "/**/name", '"anon"', DEEP, deep("anon", "anon", "anon")),
]


@pytest.mark.parametrize("op,path,arg,data,expected", WRITES)
def test_write(engine, op, path, arg, data, expected):
    assert engine.eval(f"({op} {xpath(path)} {arg} {data})") == expected


SHAPES = "(defdata Shape (Circle [r]) (Rect [w h]))"

VARIANT_CASES = [
    (f"(view-all {xpath('/*[.r>1]/r')} [(Circle 1) (Circle 3) (Rect 1 2)])", [3]),
    (f"(view-all {xpath('/*[!:r]/w')} [(Circle 1) (Rect 5 2)])", [5]),
    (f"(pr-str (view {xpath('/#r=3')} [(Rect 1 2) [(Circle 3)]]))", "#Shape/Circle{r: 3}"),
    (
        f"(pr-str (sett {xpath('/*[.r>1]/r')} 0 [(Circle 1) (Circle 3) (Rect 1 2)]))",
        "[#Shape/Circle{r: 1} #Shape/Circle{r: 0} #Shape/Rect{w: 1, h: 2}]",
    ),
]


@pytest.mark.parametrize("src,expected", VARIANT_CASES)
def test_names_address_variant_fields(engine, src, expected):
    engine.eval(SHAPES)
    assert engine.eval(src) == expected


def test_xpath_returns_an_optic(engine):
    assert engine.eval(xpath("/a/b")) == "optic"
    assert engine.eval(f"(optic? {xpath('/')})") is True


def test_paths_survive_collections(engine):
    with gc_stress(engine):
        engine.eval(f'(def p {xpath("/users/*[.role=admin]/name")})')
        engine.eval('(def junk [(str 1) (str 2) {:a [3]}])')
        assert engine.eval(f"(view-all p {USERS})") == ["ann"]
        assert engine.eval(f"(sett p \"X\" {USERS})") == users("X", "bob", "cy")


ERRORS = [
    # the parser
    ("", "Value error: xpath must start with /"),
    ("   ", "Value error: xpath must start with /"),
    ("a/b", "Value error: xpath must start with /"),
    ("/#id = 42", "Value error: expected '=' after #identifier in xpath"),
    ("/#id", "Value error: expected '=' after #identifier in xpath"),
    ("/items/-", "Value error: expected number in xpath"),
    ("/99999999999999999999", "Value error: expected number in xpath"),
    ("/a[!x]", "Value error: expected : after ! in predicate"),
    ("/a[.x]", "Value error: expected comparison operator"),
    ("/a[.x~1]", "Value error: expected comparison operator"),
    ("/a[.x!1]", "Value error: expected = after !"),
    ("/a[.x==1]", "Value error: expected literal value"),
    ("/a[.x=.5]", "Value error: expected literal value"),
    ("/a[.x=]", "Value error: expected literal value"),
    ("/a[.x=-]", "Value error: invalid integer"),
    ("/a[.x=9223372036854775808]", "Value error: invalid integer"),
    ("/a[.x=-.]", "Value error: invalid float"),
    ("/a[]", "Value error: unsupported predicate syntax"),
    ("/a[ ]", "Value error: unsupported predicate syntax"),
    ("/a[x]", "Value error: expected ] after predicate"),
    ("/a[.x=1", "Value error: expected ] after predicate"),
    ("/a[.x=1.5e3]", "Value error: expected ] after predicate"),
    ('/a[.x="open]', "Value error: expected ] after predicate"),
    ("/a[", "Value error: expected ] after predicate"),
]


@pytest.mark.parametrize("path,message", ERRORS)
def test_parse_error(engine, path, message):
    assert_error(engine, xpath(path), message)


CALL_ERRORS = [
    ("(xpath :a)", "Type error: xpath requires a string"),
    ("(xpath 'a)", "Type error: xpath requires a string"),
    ("(xpath nil)", "Type error: xpath requires a string"),
    ("(xpath)", "Wrong number of arguments: expected 1, got 0"),
    ('(xpath "/a" "/b")', "Wrong number of arguments: expected 1, got 2"),
    # a path applied where its steps do not fit
    (f'(view {xpath("/a")} [1])', "Type error: key optic requires a map or variant"),
    (f"(view-all {xpath('/cfg/@')} {{:cfg 1}})", "Type error: vals requires a map"),
    (
        f"(sett {xpath('/cfg/@keys')} 0 {{:cfg {{:a 1}}}})",
        "Type error: set not supported for keys optic",
    ),
]


@pytest.mark.parametrize("src,message", CALL_ERRORS)
def test_call_error(engine, src, message):
    assert_error(engine, src, message)

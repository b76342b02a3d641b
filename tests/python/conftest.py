"""Shared fixtures: a default engine (prelude loaded) and a bare one. Shared
plain functions live in helpers.py."""

import pytest

import quorvel


@pytest.fixture
def engine():
    return quorvel.Engine()


@pytest.fixture
def bare():
    return quorvel.Engine.bare()

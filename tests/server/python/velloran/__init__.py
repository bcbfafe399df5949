"""Test stand-in for the scene generator package: see __main__.py."""

// Fixtures shared by the tests of every area live beside this file.

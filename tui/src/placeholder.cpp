// Client modules live beside this file.

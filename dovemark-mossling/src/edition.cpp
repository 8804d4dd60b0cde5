// Edition library sources follow in this folder.

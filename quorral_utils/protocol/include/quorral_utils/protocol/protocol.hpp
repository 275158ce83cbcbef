// The wire records both programs read and write.
#pragma once

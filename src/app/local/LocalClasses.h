// Enters the local screens' classes by name (the folder-based local screen,
// its cell, models and help page).
#pragma once

void registerLocalScreenClasses();

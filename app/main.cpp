#include "app/Brisko.h"

wxIMPLEMENT_APP(Brisko);

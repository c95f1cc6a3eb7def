#include "app/Brisko.h"

bool Brisko::OnInit()
{
    return false;
}

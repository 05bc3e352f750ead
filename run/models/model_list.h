// Each model's entry in the list of models, beside its own adapter.
#pragma once

#include "bidules/model_run.h"

TModelInfo VicsekInfo();
TModelInfo CouzinInfo();

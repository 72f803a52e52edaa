// The PMU binding as the collectors use it.
#pragma once

#include "corvo/device.h"
#include "corvo/errors.h"
#include "corvo/loader.h"
#include "corvo/pmu.h"
#include "corvo/task.h"
#include "corvo/text.h"
#include "corvo/trace_points.h"
#include "varnel/varnel.h"

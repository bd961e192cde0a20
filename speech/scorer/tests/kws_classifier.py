#!/usr/bin/python3
"""The external keyword classifier's test program. Reads one JSON request
per line and checks it: "KeywordSegmentFeatures" must be the test's
segment {"start": 3, "end": 9}, and "KeywordFeatureVector" present and the
normalised mapped vector [1.5, 4.5] with the argument "mapper", absent
with "plain". Answers 0.75 to a good request and names what was wrong
otherwise. Other modes: "letters" answers "abc", "long" a 2000-digit
number, "exit" ends at once without reading.
Usage: kws_classifier.py plain|mapper|letters|long|exit"""
import json
import sys

mode = sys.argv[1]
if mode == "exit":
    sys.exit(0)
for line in sys.stdin:
    if mode == "letters":
        reply = "abc"
    elif mode == "long":
        reply = "1" * 2000
    else:
        request = json.loads(line)
        problems = []
        if request.get("KeywordSegmentFeatures") != {"start": 3, "end": 9}:
            problems.append("segment features %r" % request.get("KeywordSegmentFeatures"))
        if mode == "mapper" and request.get("KeywordFeatureVector") != [1.5, 4.5]:
            problems.append("feature vector %r" % request.get("KeywordFeatureVector"))
        if mode == "plain" and "KeywordFeatureVector" in request:
            problems.append("a feature vector without a mapper")
        if set(request) - {"KeywordSegmentFeatures", "KeywordFeatureVector"}:
            problems.append("members %r" % sorted(request))
        reply = "0.75" if not problems else "wrong request: " + "; ".join(problems)
    sys.stdout.write(reply + "\n")
    sys.stdout.flush()

# Prints every bus message that does not fit the protocol's tables: the
# envelope, the action names, each action's members and their JSON types.
def int: type == "number" and . == floor;
def s: type == "string";
def objtext: s and ((try fromjson catch null) | type == "object");
def errorobject: type == "object" and (.name | s) and (.message | s)
  and (keys - ["name", "message", "metadata"] == []);
def fits:
  (.version == 9) and (.time | int) and (.action | s) and
  if .action == "assign" then (.assignment | s) and (.hosts == [])
  elif .action == "publish" then (.address | s) and (.schema | s) and (.properties | objtext)
    and (.state | objtext) and (.clientTime | int) and (.cause | objtext)
  elif .action == "unpublish" then (.address | s) and (.clientTime | int) and (.cause | s)
  elif .action == "subscribe" then (.address | s) and ((has("subscriber") | not) or (.subscriber | s))
  elif .action == "unsubscribe" then (.address | s)
  elif .action == "update" then (.address | s) and (.state | objtext) and (.clientTime | int) and (.cause | objtext)
  elif .action == "emit" then (.address | s) and (.eventName | s) and (.event | objtext)
    and (.clientTime | int) and (.cause | objtext)
  elif .action == "request" then (.requestId | s) and (.address | s) and (.requestAction | s)
    and (.request | objtext) and (.clientTime | int) and (.cause | objtext)
  elif .action == "resolve" then (.address | s) and (.requestId | s) and (.response | objtext)
  elif .action == "reject" then (.address | s) and (.requestId | s) and (.error | errorobject)
  else false end;
select((type == "object" and fits) | not)

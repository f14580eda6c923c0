# Sources of netmail/.
